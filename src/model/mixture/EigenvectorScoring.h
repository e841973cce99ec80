#ifndef CORVALANE_EIGENVECTORSCORING_H
#define CORVALANE_EIGENVECTORSCORING_H

#include "model/mixture/ClusterScoring.h"

// Each cluster's scores are the entries of the unit-norm curve-space
// eigenvectors of its weighted PCA (param.clusterScores), and a curve's
// density is the product of normal densities of its scores on the d_k kept
// components. It keeps nothing of its own: the scores live in param and the
// working storage in the model's scratch.
class EigenvectorScoring : public IClusterScoring {
public:
  std::unique_ptr<IClusterScoring> clone() const override;
  void mStep(IModel& model, bool increaseDimension) override;
  void mStepFixedDimension(IModel& model, const Eigen::VectorXi& dimensions) override;
  void eStep(IModel& model) override;
  double logLikelihood(IModel& model) override;
  Eigen::MatrixXd posteriorProportions(const IModel& model) const override;
  // The d_k score variances and the K - 1 proportions.
  int parameterCount(const IModel& model) const override;
  // The model's own rows: this scoring fits the curves of one process.
  double curveCount(const IModel& model) const override;
  void posteriorsChanged() override {}
  bool freshDimensionsPerStart() const override { return false; }
  FittedParameters fittedParameters(const IModel& model) const override;
};

#endif
