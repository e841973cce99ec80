#ifndef CORVALANE_IMODEL_H
#define CORVALANE_IMODEL_H

#include <Eigen/Dense>
#include <memory>

#include "model/mixture/ClusterScoring.h"
#include "model/mixture/KnownLabels.h"
#include "model/mixture/ModelScratch.h"
#include "model/mixture/funPca.h"
#include "model/mixture/param.h"
#include "model/reduce/Reducer.h"

// The random starts' source of draws (model/starts): the model only holds it.
class IRandomSource;

// State of one fit of the functional mixture model and the steps of the EM
// algorithm on it. IModel holds every field; Model implements the steps.
class IModel {
public:
  // n x p, row i = basis coefficients of curve i: a view of heldCoefs, or of
  // the caller's memory, which must then outlive the model and its copies.
  // Copies share the curves, read-only.
  std::shared_ptr<const Eigen::MatrixXd> heldCoefs;  // null for a view of the caller's memory
  Eigen::Map<const Eigen::MatrixXd> coefs{nullptr, 0, 0};
  Eigen::MatrixXd basisProd;  // p x p inner products of the basis functions
  int K;                      // number of clusters
  struct param param;         // mixture parameters
  funPca pca;                 // PCA computed last
  Eigen::MatrixXd tik;        // n x K posterior probabilities
  double thd;                 // scree-test threshold
  double loglikelihood;
  double aic;
  double bic;
  double icl;
  Eigen::VectorXi cls;        // n MAP labels, 1..K
  Eigen::MatrixXi zik;        // n x K indicator of cls
  bool empty;                 // a step met an empty cluster
  IRandomSource* randomSource;  // draws of the random starts; not owned
  ModelScratch scratch;         // working storage of the steps; never copied
  // How the clusters score the curves: the eigenvector scoring unless
  // replaced when the model is made (see ScoringChoice.h). Never null; a copy
  // of the model holds a copy of it.
  std::unique_ptr<IClusterScoring> scoring;
  int threads = 1;              // threads of the passes over the curves; results do not depend on it
  // coefs are the caller's curves times 2^-scaleExponent (see powerOfTwoExponent).
  // Scale-dependent results (log-likelihood, criteria) must be corrected by whoever depends on scale.
  int scaleExponent = 0;
  // The curves whose cluster is known, shared read-only by copies; null for
  // an unsupervised fit, whose steps then never read it.
  std::shared_ptr<const KnownLabels> known;
  // The processes holding the curves, coefs being this one's rows: every
  // global quantity of the projection scoring's steps goes through it. One
  // process unless replaced before the scoring is made; shared by copies.
  std::shared_ptr<Reducer> reducer = singleProcess();

  IModel();
  // Holds a copy of the curves.
  IModel(const Eigen::MatrixXd& coefs, const Eigen::MatrixXd& basisProd, int K, double thd);
  IModel(Eigen::MatrixXd&& coefs, const Eigen::MatrixXd& basisProd, int K, double thd);
  // Views the caller's curves (see coefs).
  IModel(const Eigen::Map<const Eigen::MatrixXd>& coefs, const Eigen::MatrixXd& basisProd, int K,
         double thd);
  IModel(const IModel& other);
  IModel& operator=(const IModel& other);
  virtual ~IModel();

  // The state a fit reports and restarts from, which the store of the best
  // state keeps: the parameters, posteriors, labels, criteria and flags, the
  // curves shared. Not the per-curve scores (the next M-step recomputes
  // them): they are left empty.
  void copyFitState(const IModel& other);

  // With known labels, the start is renumbered to agree with them and their
  // rows set (see alignStartWithKnown).
  void setTik(const Eigen::MatrixXd& newTik);
  void resetLoglikelihood();
  void resetDimensions();

  virtual void setEmpty(bool value) = 0;
  virtual void computePca(int nbComponents, Eigen::VectorXd weights) = 0;
  virtual void computePcaWithHarmonics(int nbComponents, Eigen::VectorXd weights) = 0;
  virtual void selectDimension(int k) = 0;
  virtual void selectDimensionNoDecrease(int k) = 0;
  virtual void mStep(bool increaseDimension) = 0;
  virtual void mStepFixedDimension(Eigen::VectorXi dimensions) = 0;
  virtual Eigen::VectorXd gaussianDensity(const Eigen::VectorXd& x, double mean, double sd) = 0;
  virtual void eStep() = 0;
  // Of the posteriors of the last E-step, with the proportions refreshed from
  // them: log sum_k pi_k f_k, pi = param.proportions.
  virtual void computeLoglikelihood() = 0;
  virtual int computeAic() = 0;
  virtual void computeBic() = 0;
  virtual void computeIcl() = 0;
  virtual void mapClassification() = 0;
  virtual void initRandomPartition() = 0;
  virtual void initRandomTik() = 0;

private:
  void shareCurves(const IModel& other);
  void copyState(const IModel& other);
  void copyScoreArray(const IModel& other, int ownLength, bool withScores);
};

#endif
