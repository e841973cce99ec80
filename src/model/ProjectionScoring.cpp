#include "model/ProjectionScoring.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

const double logTwoPi = 1.8378770664093454836;

// A variance below this fraction of the data's mean variance per dimension is
// zero: the cluster has collapsed onto fewer curves than it has parameters.
const double degenerateTolerance = 1e-10;

// Eigenvalues of a cluster's covariance below this fraction of its largest
// are the rank deficiency of a small cluster.
const double clusterRankTolerance = 1e-10;

// Weighted mean, covariance and eigenpairs of the whitened curves of one
// cluster; `centred` holds z_i - mu for every curve.
struct ClusterMoments {
  VectorXd mean;     // p'
  VectorXd values;   // p' eigenvalues of the covariance, decreasing, >= 0
  MatrixXd vectors;  // p' x p', matching columns
};

ClusterMoments clusterMoments(const MatrixXd& z, const VectorXd& w, MatrixXd& centred) {
  const Eigen::Index n = z.rows(), r = z.cols();
  ClusterMoments m;
  m.mean.noalias() = z.transpose() * w;
  centred = z.rowwise() - m.mean.transpose();
  MatrixXd weighted = w.cwiseSqrt().asDiagonal() * centred;
  MatrixXd covariance = MatrixXd::Zero(r, r);
  if (n > 0) covariance.selfadjointView<Eigen::Lower>().rankUpdate(weighted.transpose());
  Eigen::SelfAdjointEigenSolver<MatrixXd> solver;
  solver.compute(covariance);  // reads the lower triangle
  if (solver.info() != Eigen::Success)
    throw std::runtime_error("the eigen-decomposition of a cluster covariance did not converge");
  m.values = solver.eigenvalues().reverse().cwiseMax(0.0);
  m.vectors = solver.eigenvectors().rowwise().reverse();
  return m;
}

// Largest dimension that leaves a positive residual variance: one below the
// rank of the cluster's covariance.
int dimensionCap(const VectorXd& values) {
  const double largest = values.size() > 0 ? values(0) : 0.0;
  int rank = 0;
  while (rank < values.size() && values(rank) > clusterRankTolerance * largest) ++rank;
  return std::max(rank - 1, 0);
}

}  // namespace

void projectionMStep(IModel& model, bool increaseDimension, const Eigen::VectorXi* fixed) {
  if (!model.whitened)
    model.whitened = whitenCurves(model.coefs, model.basisProd, model.subspaceVariance);
  const WhitenedData& data = *model.whitened;
  const Eigen::MatrixXd& coordinates = data.clusterCoordinates();
  const int n = static_cast<int>(model.coefs.rows());
  const int p = static_cast<int>(model.coefs.cols());
  const int r = data.subspaceDim;  // the dimension the clusters live in
  const int K = model.K;
  const int m = std::min(n, p);
  const double floorVariance = degenerateTolerance * data.meanVariance;
  if (K > 0 && model.param.clusterScores == nullptr)
    throw std::logic_error("the model has no score array");
  if (fixed != nullptr) {
    for (int k = 0; k < K; ++k)
      if ((*fixed)(k) > r)
        throw std::invalid_argument("fixedDimension asks for " + std::to_string((*fixed)(k)) +
                                    " components in cluster " + std::to_string(k + 1) +
                                    ", but the curves span only " + std::to_string(r) +
                                    " dimensions");
    model.param.dimensions = *fixed;
  }

  model.param.proportions = model.tik.colwise().sum() / static_cast<double>(model.tik.rows());
  model.param.priorProportions = model.param.proportions;
  model.param.scoresMean = MatrixXd::Zero(K, m);
  model.param.scoresVar = MatrixXd::Zero(K, m);
  model.param.means = MatrixXd::Zero(K, p);
  model.param.harmonics.assign(K, MatrixXd());
  model.param.residualVar = VectorXd::Zero(K);
  model.residuals.resize(n, K);

  // Per cluster: its weight and the variance it leaves outside its subspace,
  // pooled into one residual variance when the clusters share it.
  VectorXd clusterWeight = VectorXd::Zero(K);
  VectorXd residualTrace = VectorXd::Zero(K);
  std::vector<bool> degenerateCluster(K, true);
  MatrixXd centred;
  for (int k = 0; k < K; ++k) {
    const double total = model.tik.col(k).sum();
    if (!(total > 0.0) || !std::isfinite(total)) {  // no curve at all: degenerate
      if (fixed == nullptr) model.param.dimensions(k) = 0;
      model.param.clusterScores[k] = MatrixXd::Zero(n, 0);
      model.param.harmonics[k] = MatrixXd::Zero(p, 0);
      model.residuals.col(k).setZero();
      model.pca.values.resize(0);
      model.pca.varprop.resize(0);
      continue;
    }
    const VectorXd w = model.tik.col(k) / total;
    const ClusterMoments moments = clusterMoments(coordinates, w, centred);
    const double trace = moments.values.sum();
    model.pca.values = moments.values;
    model.pca.varprop = moments.values / trace;

    if (fixed == nullptr) {
      if (increaseDimension)
        model.selectDimensionNoDecrease(k);
      else
        model.selectDimension(k);
      model.param.dimensions(k) = std::min(model.param.dimensions(k), dimensionCap(moments.values));
    }
    const int d = model.param.dimensions(k);

    bool degenerate = false;
    for (int j = 0; j < d; ++j) {
      const double value = moments.values(j);
      if (!(value > floorVariance)) degenerate = true;
      if (j < m) model.param.scoresVar(k, j) = degenerate ? 0.0 : value;
    }
    double residualVar = 0.0;
    if (d < r) {
      residualTrace(k) = trace - moments.values.head(d).sum();
      residualVar = residualTrace(k) / (r - d);
      if (!(residualVar > floorVariance) && !model.commonResidual) degenerate = true;
      // Its own residual variance is estimated in r - d directions: with no
      // more curves than dimensions the cluster cannot fill them, and its
      // variance (and so its likelihood) grows without bound as it shrinks.
      if (!model.commonResidual && !(total >= r + 1)) degenerate = true;
    }
    clusterWeight(k) = total;
    degenerateCluster[k] = degenerate;
    model.param.residualVar(k) = degenerate ? 0.0 : residualVar;

    MatrixXd& scores = model.param.clusterScores[k];
    scores.noalias() = centred * moments.vectors.leftCols(d);
    model.residuals.col(k) =
        (centred.rowwise().squaredNorm() - scores.rowwise().squaredNorm()).cwiseMax(0.0);
    if (data.hasSubspace()) {
      const VectorXd mean = data.centre + data.subspace * moments.mean;
      model.param.means.row(k).noalias() = (data.dualFactor * mean).transpose();
      model.param.harmonics[k].noalias() =
          data.dualFactor * (data.subspace * moments.vectors.leftCols(d));
    } else {
      model.param.means.row(k).noalias() = (model.coefs.transpose() * w).transpose();
      model.param.harmonics[k].noalias() = data.dualFactor * moments.vectors.leftCols(d);
    }
  }
  if (model.commonResidual) {
    double pooledTrace = 0.0, pooledDimensions = 0.0;
    for (int k = 0; k < K; ++k) {
      pooledTrace += clusterWeight(k) * residualTrace(k);
      pooledDimensions += clusterWeight(k) * (r - model.param.dimensions(k));
    }
    const double pooled = pooledDimensions > 0.0 ? pooledTrace / pooledDimensions : 0.0;
    for (int k = 0; k < K; ++k)
      model.param.residualVar(k) =
          degenerateCluster[k] || !(pooled > floorVariance) ? 0.0 : pooled;
  }
  if (K > 0) model.pca.scores = model.param.clusterScores[K - 1];
}

void projectionLogDensities(const IModel& model, MatrixXd& logJoint, std::vector<bool>& degenerate) {
  const int K = model.K;
  const Eigen::Index n = model.residuals.rows();
  const int r = model.whitened ? model.whitened->subspaceDim : 0;
  const double inf = std::numeric_limits<double>::infinity();
  // Outside a common subspace every cluster has the same density.
  VectorXd outsideTerm;
  if (model.whitened && model.whitened->hasSubspace()) {
    const WhitenedData& data = *model.whitened;
    const double b0 = data.outsideVar;
    outsideTerm = -0.5 * (data.rank - r) * (logTwoPi + std::log(b0)) -
                  data.outside.array() * (0.5 / b0);
  }
  logJoint.resize(n, K);
  degenerate.assign(K > 0 ? K : 0, false);
  for (int k = 0; k < K; ++k) {
    auto column = logJoint.col(k).array();
    const int d = model.param.dimensions(k);
    bool collapsed = (d < r && !(model.param.residualVar(k) > 0.0)) ||
                     d > model.param.scoresVar.cols();
    for (int j = 0; j < d && !collapsed; ++j)
      if (!(model.param.scoresVar(k, j) > 0.0)) collapsed = true;
    if (collapsed) {
      column.setConstant(-inf);
      degenerate[k] = true;
      continue;
    }
    double constant = std::log(model.param.proportions(0, k));
    column.setZero();
    for (int j = 0; j < d; ++j) {
      const double var = model.param.scoresVar(k, j);
      constant -= 0.5 * (logTwoPi + std::log(var));
      column -= model.param.clusterScores[k].col(j).array().square() * (0.5 / var);
    }
    if (d < r) {
      const double b = model.param.residualVar(k);
      constant -= 0.5 * (r - d) * (logTwoPi + std::log(b));
      column -= model.residuals.col(k).array() * (0.5 / b);
    }
    column += constant;
    if (outsideTerm.size() > 0) column += outsideTerm.array();
  }
}

int projectionParameterCount(const IModel& model) {
  const int rank = model.whitened ? model.whitened->rank : static_cast<int>(model.coefs.cols());
  const int r = model.whitened ? model.whitened->subspaceDim : rank;
  long count = static_cast<long>(model.K) - 1 + static_cast<long>(model.K) * r;
  // A common subspace: its q (rank - q) directions, the mean and the variance outside it.
  if (r < rank) count += static_cast<long>(r) * (rank - r) + (rank - r) + 1;
  for (int k = 0; k < model.K; ++k) {
    const long d = model.param.dimensions(k);
    count += d * r - d * (d + 1) / 2 + d + (d < r && !model.commonResidual ? 1 : 0);
  }
  if (model.commonResidual) count += 1;
  return static_cast<int>(count);
}
