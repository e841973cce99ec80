#ifndef CORVALANE_CLUSTERSCORING_H
#define CORVALANE_CLUSTERSCORING_H

#include <Eigen/Dense>
#include <memory>
#include <vector>

#include "model/rules/Degenerate.h"

#include "model/mixture/FittedParameters.h"

class IModel;

// How the clusters score the curves: the M-step that fits a cluster to its
// weighted curves, the E-step that scores every curve under every cluster,
// the log-likelihood and the number of free parameters. Chosen once, when the
// model is made; the model's steps delegate to it, so that the algorithm,
// the strategy and the random starts need not know which one runs.
// A scoring holds what it derives from the curves (read-only, shared by
// copies) and caches of its last E-step; the mixture parameters stay in the
// model's param.
class IClusterScoring {
public:
  virtual ~IClusterScoring() = default;

  // A scoring for a copy of the model: shares the read-only data, starts
  // without the caches (the copy's next E-step makes its own).
  virtual std::unique_ptr<IClusterScoring> clone() const = 0;

  // proportions, then per cluster its parameters and dimension d_k (chosen,
  // or floored by the current one with increaseDimension).
  virtual void mStep(IModel& model, bool increaseDimension) = 0;
  // The same with d_k = dimensions(k); dimensions has been checked for its
  // length and sign.
  virtual void mStepFixedDimension(IModel& model, const Eigen::VectorXi& dimensions) = 0;
  // tik := the posteriors under the parameters; sets model.empty when a
  // cluster gives no curve a positive density.
  virtual void eStep(IModel& model) = 0;
  // The proportions the current posteriors give, their column means (1 x K).
  virtual Eigen::MatrixXd posteriorProportions(const IModel& model) const = 0;
  // log sum_k pi_k f_k summed over the curves, pi = param.proportions, at the
  // caller's scale (see IModel::scaleExponent); -infinity for a degenerate fit.
  virtual double logLikelihood(IModel& model) = 0;
  virtual int parameterCount(const IModel& model) const = 0;
  // The curves of the fit, over every process holding some (IModel::reducer):
  // the n of the proportions and criteria.
  virtual double curveCount(const IModel& model) const = 0;

  // The posteriors were set from outside (a new start, a restored state):
  // whatever the scoring cached from its last E-step no longer holds.
  virtual void posteriorsChanged() = 0;
  // Whether every random start should choose its dimensions afresh rather
  // than from the floors the previous start left.
  virtual bool freshDimensionsPerStart() const = 0;
  // The fitted parameters a caller reports, at the caller's scale.
  virtual FittedParameters fittedParameters(const IModel& model) const = 0;
  // The clusters the last M-step left without a density, and by which rule
  // (model/rules/Degenerate.h); none for a scoring that refuses none by a rule.
  virtual std::vector<DegenerateCluster> refusedClusters() const { return {}; }
};

#endif
