// The eigenvector scoring: M-step (per cluster a PCA weighted by its
// posteriors, the number of kept components and the weighted mean and
// variance of each score), E-step and log-likelihood.

#include "model/mixture/EigenvectorScoring.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/mixture/ClusterCounts.h"
#include "model/mixture/IModel.h"
#include "model/mixture/LogDensity.h"
#include "model/kernels/LogNormalisation.h"
#include "model/pca/WeightedPca.h"

namespace {

// The PCA reads a dense matrix: the curves the model holds.
const Eigen::MatrixXd& heldCurves(const IModel& model) {
  if (!model.heldCoefs)
    throw std::logic_error("the eigenvector scoring needs a model that holds its curves");
  return *model.heldCoefs;
}

// Eigen-analysis of cluster k's PCA, weighted by its posteriors; the values
// go to pca for the dimension choice.
PcaAnalysis analyseCluster(IModel& model, int k) {
  const int m = static_cast<int>(std::min(model.coefs.rows(), model.coefs.cols()));
  Eigen::VectorXd weights = model.tik.col(k);
  PcaAnalysis analysis =
      analyseWeightedPca(heldCurves(model), model.basisProd, m, weights, model.scratch.pca);
  model.pca.values = analysis.values;
  model.pca.varprop = analysis.varprop;
  return analysis;
}

// Per-cluster part of the M-step once d_k is known: the scores on the d_k
// kept components only, and their tik-weighted moments (population variance,
// divisor = the cluster's weight).
void storeClusterScores(IModel& model, const PcaAnalysis& analysis, int k) {
  const int d = model.param.dimensions(k);
  weightedPcaScores(analysis, d, model.scratch.pca, model.param.clusterScores[k]);
  const auto t = model.tik.col(k);
  const double totalWeight = t.sum();
  for (int j = 0; j < d; ++j) {
    const auto s = model.param.clusterScores[k].col(j);
    const double mean = s.dot(t) / totalWeight;
    const double var = (s.array() - mean).square().matrix().dot(t) / totalWeight;
    model.param.scoresMean(k, j) = mean;
    model.param.scoresVar(k, j) = var;
  }
}

void startMStep(IModel& model) {
  const int n = static_cast<int>(model.coefs.rows());
  const int p = static_cast<int>(model.coefs.cols());
  const int m = std::min(n, p);
  model.param.proportions = proportionsOf(model.tik);
  model.param.scoresVar = Eigen::MatrixXd::Zero(model.K, m);
  model.param.scoresMean = Eigen::MatrixXd::Zero(model.K, m);
  if (model.K > 0 && model.param.clusterScores == nullptr)
    throw std::logic_error("the model has no score array");
}

}  // namespace

double EigenvectorScoring::curveCount(const IModel& model) const {
  return static_cast<double>(model.coefs.rows());
}

std::unique_ptr<IClusterScoring> EigenvectorScoring::clone() const {
  return std::make_unique<EigenvectorScoring>();
}

// The PCA record keeps the last cluster's values and, of its scores, the
// d_k columns the M-step computed.
void EigenvectorScoring::mStep(IModel& model, bool increaseDimension) {
  startMStep(model);
  for (int k = 0; k < model.K; ++k) {
    const PcaAnalysis analysis = analyseCluster(model, k);
    if (increaseDimension)
      model.selectDimensionNoDecrease(k);
    else
      model.selectDimension(k);
    storeClusterScores(model, analysis, k);
  }
  if (model.K > 0) model.pca.scores = model.param.clusterScores[model.K - 1];
}

void EigenvectorScoring::mStepFixedDimension(IModel& model, const Eigen::VectorXi& dimensions) {
  model.param.dimensions = dimensions;
  startMStep(model);
  for (int k = 0; k < model.K; ++k) {
    const PcaAnalysis analysis = analyseCluster(model, k);
    const int available = static_cast<int>(analysis.values.size());
    const int asked = model.param.dimensions(k);
    if (asked > available)
      throw std::invalid_argument("fixedDimension asks for " + std::to_string(asked) +
                                  " components in cluster " + std::to_string(k + 1) +
                                  ", whose PCA has only " + std::to_string(available));
    storeClusterScores(model, analysis, k);
  }
  if (model.K > 0) model.pca.scores = model.param.clusterScores[model.K - 1];
}

void EigenvectorScoring::eStep(IModel& model) {
  const int n = static_cast<int>(model.tik.rows());
  std::vector<bool> zeroVariance;
  Eigen::MatrixXd& logJoint = model.scratch.logJoint;
  clusterLogDensities(model, n, logJoint, zeroVariance);
  const double negInf = -std::numeric_limits<double>::infinity();
  for (int k = 0; k < model.K; ++k)
    if (zeroVariance[k] || (logJoint.col(k).array() == negInf).all()) model.empty = true;
  normaliseLogRows(logJoint, model.tik, model.scratch.logNormaliser);
  if (model.known) imposeKnownRows(*model.known, 0, logJoint, model.tik, model.scratch.logNormaliser);
}

Eigen::MatrixXd EigenvectorScoring::posteriorProportions(const IModel& model) const {
  return proportionsOf(model.tik);
}

double EigenvectorScoring::logLikelihood(IModel& model) {
  const int n = static_cast<int>(model.coefs.rows());
  const double negInf = -std::numeric_limits<double>::infinity();
  std::vector<bool> zeroVariance;
  Eigen::MatrixXd& logJoint = model.scratch.logJoint;
  clusterLogDensities(model, n, logJoint, zeroVariance);
  for (int k = 0; k < model.K; ++k)
    if (zeroVariance[k]) return negInf;  // a degenerate normal has no finite density
  normaliseLogRows(logJoint, model.scratch.posterior, model.scratch.logNormaliser);
  // a known curve's term is the joint density of its own cluster
  if (model.known)
    imposeKnownRows(*model.known, 0, logJoint, model.scratch.posterior, model.scratch.logNormaliser);
  return model.K > 0 ? model.scratch.logNormaliser.sum() : negInf;
}

int EigenvectorScoring::parameterCount(const IModel& model) const {
  return model.param.dimensions.sum() + model.K - 1;
}

// The scores are those of the curves as given: no scale to undo.
FittedParameters EigenvectorScoring::fittedParameters(const IModel& model) const {
  FittedParameters out;
  out.scoresVar = model.param.scoresVar;
  return out;
}
