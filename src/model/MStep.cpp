// M-step: proportions, then per cluster a PCA weighted by its posteriors, the
// number of kept components and the weighted mean and variance of each score.

#include <algorithm>
#include <stdexcept>
#include <string>

#include "model/Model.h"

namespace {

// Per-cluster part of the M-step once d_k is known: keep the scores and their
// tik-weighted moments (population variance, divisor = the cluster's weight).
void storeClusterScores(IModel& model, int k) {
  const int d = model.param.dimensions(k);
  model.param.clusterScores[k] = model.pca.scores.leftCols(d);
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
  model.param.proportions = model.tik.colwise().mean();
  model.param.scoresVar = Eigen::MatrixXd::Zero(model.K, m);
  model.param.scoresMean = Eigen::MatrixXd::Zero(model.K, m);
  if (model.K > 0 && model.param.clusterScores == nullptr)
    throw std::logic_error("the model has no score array");
}

}  // namespace

void Model::mStep(bool increaseDimension) {
  startMStep(*this);
  const int m = static_cast<int>(std::min(coefs.rows(), coefs.cols()));
  for (int k = 0; k < K; ++k) {
    computePca(m, tik.col(k));
    if (increaseDimension)
      selectDimensionNoDecrease(k);
    else
      selectDimension(k);
    storeClusterScores(*this, k);
  }
}

void Model::mStepFixedDimension(Eigen::VectorXi dimensions) {
  if (dimensions.size() != K)
    throw std::invalid_argument("fixedDimension has " + std::to_string(dimensions.size()) +
                                " entries; it needs one per cluster (K = " + std::to_string(K) +
                                ")");
  for (int k = 0; k < K; ++k)
    if (dimensions(k) < 0)
      throw std::invalid_argument("fixedDimension must not be negative (cluster " +
                                  std::to_string(k + 1) + ")");
  param.dimensions = dimensions;
  startMStep(*this);
  const int m = static_cast<int>(std::min(coefs.rows(), coefs.cols()));
  for (int k = 0; k < K; ++k) {
    computePca(m, tik.col(k));
    const int available = static_cast<int>(pca.scores.cols());
    if (param.dimensions(k) > available)
      throw std::invalid_argument("fixedDimension asks for " + std::to_string(param.dimensions(k)) +
                                  " components in cluster " + std::to_string(k + 1) +
                                  ", whose PCA has only " + std::to_string(available));
    storeClusterScores(*this, k);
  }
}

void Model::selectDimensionNoDecrease(int k) {
  const int floor = std::min(param.dimensions(k), static_cast<int>(pca.scores.cols()));
  selectDimension(k);
  if (param.dimensions(k) < floor) param.dimensions(k) = floor;
}
