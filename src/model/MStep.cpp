// M-step: proportions, then per cluster a PCA weighted by its posteriors, the
// number of kept components and the weighted mean and variance of each score.

#include <algorithm>
#include <stdexcept>
#include <string>

#include "model/ClusterCounts.h"
#include "model/InputContract.h"
#include "model/Model.h"
#include "model/projection/ProjectionScoring.h"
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

// The PCA record keeps the last cluster's values and, of its scores, the
// d_k columns the M-step computed.
void Model::mStep(bool increaseDimension) {
  if (scoring == ScoringRule::projection) {
    projectionMStep(*this, increaseDimension, nullptr);
    return;
  }
  startMStep(*this);
  for (int k = 0; k < K; ++k) {
    const PcaAnalysis analysis = analyseCluster(*this, k);
    if (increaseDimension)
      selectDimensionNoDecrease(k);
    else
      selectDimension(k);
    storeClusterScores(*this, analysis, k);
  }
  if (K > 0) pca.scores = param.clusterScores[K - 1];
}

void Model::mStepFixedDimension(Eigen::VectorXi dimensions) {
  requireOneDimensionPerCluster(dimensions.size(), K);
  for (int k = 0; k < K; ++k)
    if (dimensions(k) < 0)
      throw std::invalid_argument("fixedDimension must not be negative (cluster " +
                                  std::to_string(k + 1) + ")");
  if (scoring == ScoringRule::projection) {
    projectionMStep(*this, false, &dimensions);
    return;
  }
  param.dimensions = dimensions;
  startMStep(*this);
  for (int k = 0; k < K; ++k) {
    const PcaAnalysis analysis = analyseCluster(*this, k);
    const int available = static_cast<int>(analysis.values.size());
    if (param.dimensions(k) > available)
      throw std::invalid_argument("fixedDimension asks for " + std::to_string(param.dimensions(k)) +
                                  " components in cluster " + std::to_string(k + 1) +
                                  ", whose PCA has only " + std::to_string(available));
    storeClusterScores(*this, analysis, k);
  }
  if (K > 0) pca.scores = param.clusterScores[K - 1];
}

void Model::selectDimensionNoDecrease(int k) {
  // Must be read before selectDimension replaces the entry. The cap keeps the floor within the
  // components of the current PCA: from dimension 5 with 3 eigenvalues the floor is 3, so a choice
  // of 2 becomes 3.
  const int floor = std::min(param.dimensions(k), static_cast<int>(pca.values.size()));
  selectDimension(k);
  if (param.dimensions(k) < floor) param.dimensions(k) = floor;
}
