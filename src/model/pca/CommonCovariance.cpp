#include "model/pca/CommonCovariance.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "model/pca/LikelihoodDimension.h"
#include "model/pca/ScreeRule.h"

using Eigen::MatrixXd;

namespace {

const double rankTolerance = 1e-10;

// sum_k S_k over the clusters with weight, in the lower triangle, and sum_k W_k.
MatrixXd pooledScatter(const std::vector<WeightedMoments>& moments, double& weight) {
  weight = 0.0;
  MatrixXd pooled;
  for (const WeightedMoments& m : moments) {
    if (!(m.weight > 0.0) || !std::isfinite(m.weight)) continue;
    if (pooled.size() == 0) pooled = MatrixXd::Zero(m.scatter.rows(), m.scatter.cols());
    if (m.scatter.rows() != pooled.rows() || m.scatter.cols() != pooled.cols())
      throw std::invalid_argument("the clusters' scatter matrices differ in dimension");
    pooled.triangularView<Eigen::Lower>() += m.scatter;
    weight += m.weight;
  }
  if (!(weight > 0.0)) throw std::invalid_argument("no cluster has a positive weight");
  return pooled;
}

// One below the number of eigenvalues that are variance, not rounding.
int rankCap(const Eigen::VectorXd& values) {
  int rank = 0;
  while (rank < values.size() && values(rank) > rankTolerance * values(0)) ++rank;
  return std::max(rank - 1, 0);
}

int chooseDimension(const CommonCovariance& fit, const CommonCovarianceOptions& options) {
  const int cap = rankCap(fit.values);
  if (options.fixed >= 0) return std::min(options.fixed, cap);
  if (options.rule == DimensionRule::scree)
    return std::min(std::max(screeDimension(fit.values, options.thd), std::min(options.floor, cap)),
                    cap);
  LikelihoodDimensionInput input;
  input.values = fit.values;
  input.weight = fit.weight;
  input.logPenalty = options.logPenalty;
  input.cap = cap;
  input.floor = options.floor;
  return likelihoodDimension(input);
}

}  // namespace

CommonCovariance commonCovariance(const std::vector<WeightedMoments>& moments,
                                  const CommonCovarianceOptions& options) {
  CommonCovariance fit;
  const MatrixXd pooled = pooledScatter(moments, fit.weight);
  Eigen::SelfAdjointEigenSolver<MatrixXd> solver(pooled / fit.weight);  // reads the lower triangle
  if (solver.info() != Eigen::Success)
    throw std::runtime_error("the eigen-decomposition of the pooled covariance did not converge");
  fit.values = solver.eigenvalues().reverse().cwiseMax(0.0);
  fit.vectors = solver.eigenvectors().rowwise().reverse();
  if (fit.values.size() == 0) return fit;
  fit.dimension = chooseDimension(fit, options);
  const int r = static_cast<int>(fit.values.size());
  fit.residualVar = fit.dimension < r ? fit.values.tail(r - fit.dimension).mean() : 0.0;
  return fit;
}

double commonCovarianceParameterCount(int K, int r, int d) {
  return (K - 1) + static_cast<double>(K) * r + ppcaParameterCount(d, r);
}
