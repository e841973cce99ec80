/*
 * Fits one covariance to the clusters together: their scatters are summed, divided by the summed
 * weight and eigen-decomposed, then the chosen dimension splits the spectrum into kept variances
 * and an averaged tail. The total weight is set first, since both the division and the dimension
 * choice use it.
 */
#include "model/pca/CommonCovariance.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <stdexcept>

using Eigen::MatrixXd;

namespace {

// sum_k S_k over the clusters with weight, in the lower triangle, and sum_k W_k.
MatrixXd pooledScatter(const std::vector<WeightedMoments>& moments, double& weight) {
  weight = 0.0;
  MatrixXd pooled;
  for (const WeightedMoments& m : moments) {
    if (!(m.weight > 0.0) || !std::isfinite(m.weight)) continue;
    // The first weighted cluster fixes the dimension, so a skipped cluster's scatter may have
    // another size.
    if (pooled.size() == 0) pooled = MatrixXd::Zero(m.scatter.rows(), m.scatter.cols());
    if (m.scatter.rows() != pooled.rows() || m.scatter.cols() != pooled.cols())
      throw std::invalid_argument("the clusters' scatter matrices differ in dimension");
    pooled.triangularView<Eigen::Lower>() += m.scatter;
    weight += m.weight;
  }
  if (!(weight > 0.0)) throw std::invalid_argument("no cluster has a positive weight");
  return pooled;
}

}  // namespace

CommonCovariance commonCovariance(const std::vector<WeightedMoments>& moments,
                                  const DimensionChoice& choice) {
  CommonCovariance fit;
  const MatrixXd pooled = pooledScatter(moments, fit.weight);
  Eigen::SelfAdjointEigenSolver<MatrixXd> solver(pooled / fit.weight);  // reads the lower triangle
  if (solver.info() != Eigen::Success)
    throw std::runtime_error("the eigen-decomposition of the pooled covariance did not converge");
  // The solver returns increasing eigenvalues, so values and columns are both reversed to stay
  // paired.
  fit.values = solver.eigenvalues().reverse().cwiseMax(0.0);
  fit.vectors = solver.eigenvectors().rowwise().reverse();
  if (fit.values.size() == 0) return fit;
  fit.dimension = chooseDimension(fit.values, fit.weight, choice);
  const int r = static_cast<int>(fit.values.size());
  // Values 4, 1, 0.5, 0.3 with d = 1 give 1.8 / 3 = 0.6.
  fit.residualVar = fit.dimension < r ? fit.values.tail(r - fit.dimension).mean() : 0.0;
  return fit;
}
