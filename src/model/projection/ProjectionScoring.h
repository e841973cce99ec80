#ifndef CORVALANE_PROJECTIONSCORING_H
#define CORVALANE_PROJECTIONSCORING_H

// The projection scoring of the mixture. In whitened coordinates z (see
// Whitening.h), cluster k is N(mu_k, Q_k diag(lambda_k) Q_k' + b_k (I - Q_k Q_k'))
// with d_k principal directions Q_k: a curve's scores are its projections
// xi = Q_k' (z - mu_k), its residual r^2 = |z - mu_k|^2 - |xi|^2, and
// log f_k(z) = sum_j log N(xi_j; 0, lambda_kj) - (p' - d_k)/2 log(2 pi b_k) - r^2 / (2 b_k),
// p' being the dimension of the function space.

#include <memory>

#include "model/mixture/ClusterScoring.h"
#include "model/pca/Whitening.h"
#include "model/projection/ProjectionEStep.h"
#include "model/projection/ProjectionForm.h"

class ProjectionScoring : public IClusterScoring {
public:
  // Whitens the model's curves (coefs, basisProd, at its thread count) for
  // the form's subspace: the only pass over the raw coefficients of the fit.
  ProjectionScoring(const IModel& model, const ProjectionForm& form);
  // Over curves already whitened for the form.
  ProjectionScoring(std::shared_ptr<const WhitenedData> whitened, const ProjectionForm& form);

  const ProjectionForm& form() const { return form_; }
  const WhitenedData& whitened() const { return *whitened_; }

  std::unique_ptr<IClusterScoring> clone() const override;
  void mStep(IModel& model, bool increaseDimension) override;
  void mStepFixedDimension(IModel& model, const Eigen::VectorXi& dimensions) override;
  void eStep(IModel& model) override;
  double logLikelihood(IModel& model) override;
  // Summed in the E-step's pass; otherwise in a pass of their own.
  Eigen::MatrixXd posteriorProportions(const IModel& model) const override;
  int parameterCount(const IModel& model) const override;
  // Those the whitening counted over every process.
  double curveCount(const IModel&) const override { return whitened_->nbCurves; }
  void posteriorsChanged() override { cache_.forget(); }
  // A start's dimensions are chosen on its own clusters: the floors of an
  // earlier start, on other clusters, would only bias it.
  bool freshDimensionsPerStart() const override { return true; }
  FittedParameters fittedParameters(const IModel& model) const override;
  std::vector<DegenerateCluster> refusedClusters() const override { return refused_; }

private:
  ProjectionForm form_;
  std::shared_ptr<const WhitenedData> whitened_;  // never changes in a fit: shared by copies
  ProjectionEStepCache cache_;
  std::vector<DegenerateCluster> refused_;  // by the last M-step
  std::vector<WeightedMoments> takeMoments(const IModel& model);
};

#endif
