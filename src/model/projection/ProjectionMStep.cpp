#include "model/projection/ProjectionMStep.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/ClusterCounts.h"
#include "model/kernels/RowBlocks.h"
#include "model/kernels/WeightedMoments.h"

using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

// A variance below this fraction of the data's mean variance per dimension is
// zero: the cluster has collapsed onto fewer curves than it has parameters.
const double degenerateTolerance = 1e-10;

// Eigenvalues of a cluster's covariance below this fraction of its largest
// are the rank deficiency of a small cluster.
const double clusterRankTolerance = 1e-10;

// Eigenpairs of one cluster's covariance.
struct ClusterEigen {
  VectorXd values;   // r eigenvalues, decreasing, >= 0
  MatrixXd vectors;  // r x r, matching columns
};

bool hasWeight(const WeightedMoments& moments) {
  return moments.weight > 0.0 && std::isfinite(moments.weight);
}

// The clusters' eigen-problems are independent: one task each.
std::vector<ClusterEigen> clusterEigen(const std::vector<WeightedMoments>& moments, int threads) {
  std::vector<ClusterEigen> out(moments.size());
  rowblocks::forEachBlock(static_cast<Eigen::Index>(moments.size()), 1, threads,
                          [&](Eigen::Index k, Eigen::Index, Eigen::Index, int) {
                            if (!hasWeight(moments[k])) return;
                            Eigen::SelfAdjointEigenSolver<MatrixXd> solver;
                            solver.compute(moments[k].scatter / moments[k].weight);  // reads the lower triangle
                            if (solver.info() != Eigen::Success)
                              throw std::runtime_error(
                                  "the eigen-decomposition of a cluster covariance did not converge");
                            out[k].values = solver.eigenvalues().reverse().cwiseMax(0.0);
                            out[k].vectors = solver.eigenvectors().rowwise().reverse();
                          });
  return out;
}

// Largest dimension that leaves a positive residual variance: one below the
// rank of the cluster's covariance.
int dimensionCap(const VectorXd& values) {
  const double largest = values.size() > 0 ? values(0) : 0.0;
  int rank = 0;
  while (rank < values.size() && values(rank) > clusterRankTolerance * largest) ++rank;
  return std::max(rank - 1, 0);
}

void checkFixed(const Eigen::VectorXi& fixed, int K, int r) {
  for (int k = 0; k < K; ++k)
    if (fixed(k) > r)
      throw std::invalid_argument("fixedDimension asks for " + std::to_string(fixed(k)) +
                                  " components in cluster " + std::to_string(k + 1) +
                                  ", but the curves span only " + std::to_string(r) +
                                  " dimensions");
}

void resetParameters(IModel& model, int p, int r, int m) {
  const int K = model.K;
  model.param.proportions = proportionsOf(model.tik);
  model.param.priorProportions = model.param.proportions;
  model.param.scoresMean = MatrixXd::Zero(K, m);
  model.param.scoresVar = MatrixXd::Zero(K, m);
  model.param.means = MatrixXd::Zero(K, p);
  model.param.harmonics.assign(K, MatrixXd::Zero(p, 0));
  model.param.residualVar = VectorXd::Zero(K);
  model.param.directions.assign(K, MatrixXd::Zero(r, 0));
  model.param.coordinateMeans = MatrixXd::Zero(K, r);
  for (int k = 0; k < K; ++k) model.param.clusterScores[k] = MatrixXd();
  model.pca.scores = MatrixXd();
}

// What the variances of one cluster leave for the residual term.
struct ClusterResidual {
  double weight = 0.0;     // sum of its posteriors
  double trace = 0.0;      // variance outside its d_k directions
  bool degenerate = true;  // no density: too few curves, or a zero variance
};

// d_k from the scree test on the cluster's eigenvalues (unless fixed), at
// most one below the rank of its covariance.
void chooseDimension(IModel& model, int k, const VectorXd& values, bool increaseDimension,
                     bool fixed) {
  const double trace = values.sum();
  model.pca.values = values;
  model.pca.varprop = values / trace;
  if (fixed) return;
  if (increaseDimension)
    model.selectDimensionNoDecrease(k);
  else
    model.selectDimension(k);
  model.param.dimensions(k) = std::min(model.param.dimensions(k), dimensionCap(values));
}

// lambda_kj for j <= d_k and the cluster's own residual variance b_k, both
// 0 for a degenerate cluster.
ClusterResidual storeVariances(IModel& model, const ProjectionForm& form, int k,
                               const VectorXd& values, double weight, int r, int m,
                               double floorVariance) {
  ClusterResidual out;
  const int d = model.param.dimensions(k);
  bool degenerate = false;
  for (int j = 0; j < d; ++j) {
    if (!(values(j) > floorVariance)) degenerate = true;
    if (j < m) model.param.scoresVar(k, j) = degenerate ? 0.0 : values(j);
  }
  double residualVar = 0.0;
  if (d < r) {
    out.trace = values.sum() - values.head(d).sum();
    residualVar = out.trace / (r - d);
    if (!(residualVar > floorVariance) && !form.commonResidual) degenerate = true;
    // Its own residual variance is estimated in r - d directions: with no
    // more curves than dimensions the cluster cannot fill them, and its
    // variance (and so its likelihood) grows without bound as it shrinks.
    if (!form.commonResidual && !(weight >= r + 1)) degenerate = true;
  }
  out.weight = weight;
  out.degenerate = degenerate;
  model.param.residualVar(k) = degenerate ? 0.0 : residualVar;
  return out;
}

// The mean and the kept directions, in the coordinates and in the basis.
void storeSubspace(IModel& model, int k, const WeightedMoments& moments, const ClusterEigen& eigen,
                   const WhitenedData& data) {
  const auto directions = eigen.vectors.leftCols(model.param.dimensions(k));
  model.param.directions[k] = directions;
  model.param.coordinateMeans.row(k) = moments.mean.transpose();
  model.param.means.row(k) = data.toBasis(moments.mean).transpose();
  model.param.harmonics[k].noalias() = data.hasSubspace()
                                           ? MatrixXd(data.dualFactor * (data.subspace * directions))
                                           : MatrixXd(data.dualFactor * directions);
}

// One residual variance for all clusters: the variance they leave outside
// their subspaces, pooled over their weights and residual dimensions.
void poolResidualVariance(IModel& model, const std::vector<ClusterResidual>& residuals, int r,
                          double floorVariance) {
  double pooledTrace = 0.0, pooledDimensions = 0.0;
  for (int k = 0; k < model.K; ++k) {
    pooledTrace += residuals[k].weight * residuals[k].trace;
    pooledDimensions += residuals[k].weight * (r - model.param.dimensions(k));
  }
  const double pooled = pooledDimensions > 0.0 ? pooledTrace / pooledDimensions : 0.0;
  for (int k = 0; k < model.K; ++k)
    model.param.residualVar(k) = residuals[k].degenerate || !(pooled > floorVariance) ? 0.0 : pooled;
}

}  // namespace

void projectionMStep(IModel& model, const WhitenedData& data, const ProjectionForm& form,
                     bool increaseDimension, const Eigen::VectorXi* fixed) {
  const int n = static_cast<int>(model.coefs.rows());
  const int p = static_cast<int>(model.coefs.cols());
  const int r = data.subspaceDim;  // the dimension the clusters live in
  const int K = model.K;
  const int m = std::min(n, p);
  const double floorVariance = degenerateTolerance * data.meanVariance;
  if (K > 0 && model.param.clusterScores == nullptr)
    throw std::logic_error("the model has no score array");
  if (fixed != nullptr) {
    checkFixed(*fixed, K, r);
    model.param.dimensions = *fixed;
  }
  resetParameters(model, p, r, m);

  const std::vector<WeightedMoments> moments =
      columnWeightedMoments(data.coordinates, model.tik, model.threads);
  const std::vector<ClusterEigen> eigen = clusterEigen(moments, model.threads);
  std::vector<ClusterResidual> residuals(K);
  for (int k = 0; k < K; ++k) {
    if (!hasWeight(moments[k])) {  // no curve at all: degenerate
      if (fixed == nullptr) model.param.dimensions(k) = 0;
      model.pca.values.resize(0);
      model.pca.varprop.resize(0);
      continue;
    }
    chooseDimension(model, k, eigen[k].values, increaseDimension, fixed != nullptr);
    residuals[k] =
        storeVariances(model, form, k, eigen[k].values, moments[k].weight, r, m, floorVariance);
    storeSubspace(model, k, moments[k], eigen[k], data);
  }
  if (form.commonResidual) poolResidualVariance(model, residuals, r, floorVariance);
}
