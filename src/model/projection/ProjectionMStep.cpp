#include "model/projection/ProjectionMStep.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/mixture/ClusterCounts.h"
#include "model/rules/Degenerate.h"
#include "model/kernels/RowBlocks.h"
#include "model/kernels/WeightedMoments.h"
#include "model/pca/CommonCovariance.h"
#include "model/pca/DimensionChoice.h"
#include "model/reduce/ReducedMoments.h"

using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

// A variance below this fraction of the data's mean variance per dimension is
// zero: the cluster has collapsed onto fewer curves than it has parameters.
const double degenerateTolerance = 1e-10;

// Eigenpairs of one cluster's covariance.
struct ClusterEigen {
  VectorXd values;   // r eigenvalues, decreasing, >= 0
  MatrixXd vectors;  // r x r, matching columns
};

bool hasWeight(const WeightedMoments& moments) {
  return moments.weight > 0.0 && std::isfinite(moments.weight);
}

// The clusters' eigen-problems are independent: one task each, on threads
// from 48 dimensions on; below, a decomposition takes less time than
// starting a team of threads.
std::vector<ClusterEigen> clusterEigen(const std::vector<WeightedMoments>& moments, int threads) {
  std::vector<ClusterEigen> out(moments.size());
  const bool large = !moments.empty() && moments[0].mean.size() >= 48;
  rowblocks::forEachBlock(static_cast<Eigen::Index>(moments.size()), 1, large ? threads : 1,
                          [&](Eigen::Index k, Eigen::Index, Eigen::Index, int) {
                            if (!hasWeight(moments[k])) return;
                            Eigen::SelfAdjointEigenSolver<MatrixXd> solver;
                            solver.compute(moments[k].scatter / moments[k].weight);  // reads the lower triangle
                            if (solver.info() != Eigen::Success)
                              throw std::runtime_error(
                                  "the eigen-decomposition of a cluster covariance did not converge");
                            out[k].values = solver.eigenvalues().reverse().cwiseMax(0.0);
                            out[k].vectors = solver.eigenvectors().rowwise().reverse();
                          },
                          1);
  return out;
}

void checkFixed(const Eigen::VectorXi& fixed, int K, int r) {
  for (int k = 0; k < K; ++k)
    if (fixed(k) > r)
      throw std::invalid_argument("fixedDimension asks for " + std::to_string(fixed(k)) +
                                  " components in cluster " + std::to_string(k + 1) +
                                  ", but the curves span only " + std::to_string(r) +
                                  " dimensions");
}

// The proportions are the clusters' weights over n: the moments' pass sums
// the posteriors already, over all threads and processes.
void resetParameters(IModel& model, const std::vector<WeightedMoments>& moments, double n, int p, int r,
                     int m) {
  const int K = model.K;
  model.param.proportions.resize(1, K);
  for (int k = 0; k < K; ++k)
    model.param.proportions(0, k) = moments[k].weight / n;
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

// The rule's settings that do not depend on the cluster: the penalty of the
// likelihood rules is log n, as in the fit's BIC.
DimensionChoice baseChoice(const IModel& model, const ProjectionForm& form) {
  DimensionChoice choice;
  choice.rule = form.dimensionRule;
  choice.logPenalty = std::log(model.scoring->curveCount(model));
  choice.thd = model.thd;
  return choice;
}

// d_k of every cluster with curves by the form's rule, at most one below the
// rank of its covariance; with increaseDimension at least its current d_k.
// Clusters sharing one residual variance choose theirs jointly with it.
void chooseDimensions(IModel& model, const ProjectionForm& form,
                      const std::vector<WeightedMoments>& moments,
                      const std::vector<ClusterEigen>& eigen, bool increaseDimension) {
  const int K = model.K;
  std::vector<DimensionChoice> choices(K, baseChoice(model, form));
  std::vector<Eigen::VectorXd> values(K);
  std::vector<double> weights(K, 0.0);
  for (int k = 0; k < K; ++k) {
    if (increaseDimension) choices[k].floor = model.param.dimensions(k);
    if (!hasWeight(moments[k])) continue;
    values[k] = eigen[k].values;
    weights[k] = moments[k].weight;
  }
  if (form.commonResidual) {
    model.param.dimensions = commonResidualDimensions(values, weights, choices).dimensions;
    return;
  }
  for (int k = 0; k < K; ++k)
    model.param.dimensions(k) =
        weights[k] > 0.0 ? chooseDimension(values[k], weights[k], choices[k]) : 0;
}

// lambda_kj for j <= d_k and the cluster's own residual variance b_k, both
// 0 for a degenerate cluster, whose reason goes into `refused` (the rules:
// model/rules/Degenerate.h).
ClusterResidual storeVariances(IModel& model, const ProjectionForm& form, int k,
                               const VectorXd& values, double weight, int r, int m,
                               double floorVariance, std::vector<DegenerateCluster>& refused) {
  ClusterResidual out;
  const int d = model.param.dimensions(k);
  bool degenerate = false;
  for (int j = 0; j < d; ++j) {
    if (!(values(j) > floorVariance)) degenerate = true;
    if (j < m) model.param.scoresVar(k, j) = degenerate ? 0.0 : values(j);
  }
  double residualVar = 0.0;
  bool tooFew = false;
  if (d < r) {
    out.trace = values.sum() - values.head(d).sum();
    residualVar = out.trace / (r - d);
    if (!(residualVar > floorVariance) && !form.commonResidual) degenerate = true;
    tooFew = !form.commonResidual && tooFewForOwnResidual(weight, r);
  }
  if (tooFew)
    refused.push_back({k + 1, DegenerateRule::ownResidual, weight, r + 1.0, d, r});
  else if (degenerate)
    refused.push_back({k + 1, DegenerateRule::zeroVariance, weight, 0.0, d, r});
  degenerate = degenerate || tooFew;
  out.weight = weight;
  out.degenerate = degenerate;
  model.param.residualVar(k) = degenerate ? 0.0 : residualVar;
  return out;
}

// The mean and the kept directions, in the coordinates and in the basis.
void storeSubspace(IModel& model, int k, const WeightedMoments& moments, const MatrixXd& vectors,
                   const WhitenedData& data) {
  const auto directions = vectors.leftCols(model.param.dimensions(k));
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
                          double floorVariance, std::vector<DegenerateCluster>& refused) {
  double pooledTrace = 0.0, pooledDimensions = 0.0;
  for (int k = 0; k < model.K; ++k) {
    pooledTrace += residuals[k].weight * residuals[k].trace;
    pooledDimensions += residuals[k].weight * (r - model.param.dimensions(k));
  }
  const double pooled = pooledDimensions > 0.0 ? pooledTrace / pooledDimensions : 0.0;
  if (!(pooled > floorVariance))
    for (int k = 0; k < model.K; ++k)
      if (residuals[k].weight > 0.0 && !residuals[k].degenerate)
        refused.push_back({k + 1, DegenerateRule::zeroVariance, residuals[k].weight, 0.0,
                           model.param.dimensions(k), r});
  for (int k = 0; k < model.K; ++k)
    model.param.residualVar(k) = residuals[k].degenerate || !(pooled > floorVariance) ? 0.0 : pooled;
}

// The d every cluster of a common covariance shares, from fixedDimension.
int commonFixedDimension(const Eigen::VectorXi& fixed) {
  for (Eigen::Index k = 1; k < fixed.size(); ++k)
    if (fixed(k) != fixed(0))
      throw std::invalid_argument(
          "with a common covariance, fixedDimension must give every cluster the same dimension");
  return fixed.size() > 0 ? fixed(0) : 0;
}

// The common covariance from the clusters' moments, its d by the form's rule
// (or fixed) with the pooled weight; degenerate when that weight cannot
// estimate it or a variance is zero.
CommonCovariance fitCommonCovariance(const IModel& model, const ProjectionForm& form,
                                     const std::vector<WeightedMoments>& moments,
                                     bool increaseDimension, const Eigen::VectorXi* fixed,
                                     double floorVariance, bool& degenerate,
                                     std::vector<DegenerateCluster>& refused) {
  DimensionChoice choice = baseChoice(model, form);
  if (fixed != nullptr)
    choice.fixed = commonFixedDimension(*fixed);
  else if (increaseDimension && model.K > 0)
    choice.floor = model.param.dimensions.maxCoeff();
  CommonCovariance common = commonCovariance(moments, choice);
  const int r = static_cast<int>(common.values.size());
  if (fixed != nullptr) {  // exactly the fixed d, as in the other forms
    common.dimension = choice.fixed;
    common.residualVar = common.dimension < r ? common.values.tail(r - common.dimension).mean() : 0.0;
  }
  const int d = common.dimension;
  const bool tooFew = tooFewForPooledCovariance(common.weight, model.K, d);
  degenerate = false;
  for (int j = 0; j < d; ++j)
    if (!(common.values(j) > floorVariance)) degenerate = true;
  if (d < r && !(common.residualVar > floorVariance)) degenerate = true;
  if (tooFew)
    refused.push_back({0, DegenerateRule::pooledCovariance, common.weight, model.K + d + 1.0, d, r});
  else if (degenerate)
    refused.push_back({0, DegenerateRule::zeroVariance, common.weight, 0.0, d, r});
  degenerate = degenerate || tooFew;
  return common;
}

// Every cluster with curves holds the common directions, variances and
// residual, and its own mean, so that the E-step scores it as any cluster.
void commonCovarianceMStep(IModel& model, const WhitenedData& data, const ProjectionForm& form,
                           const std::vector<WeightedMoments>& moments, bool increaseDimension,
                           const Eigen::VectorXi* fixed, int m, double floorVariance,
                           std::vector<DegenerateCluster>& refused) {
  bool anyWeight = false;
  for (const WeightedMoments& mk : moments) anyWeight = anyWeight || hasWeight(mk);
  if (!anyWeight) {  // no curve in any cluster: all degenerate
    if (fixed == nullptr) model.param.dimensions.setZero();
    return;
  }
  bool degenerate = false;
  const CommonCovariance common =
      fitCommonCovariance(model, form, moments, increaseDimension, fixed, floorVariance, degenerate, refused);
  const int d = common.dimension, r = static_cast<int>(common.values.size());
  model.pca.values = common.values;
  model.pca.varprop = common.values / common.values.sum();
  for (int k = 0; k < model.K; ++k) {
    if (!hasWeight(moments[k])) {
      if (fixed == nullptr) model.param.dimensions(k) = 0;
      continue;
    }
    model.param.dimensions(k) = d;
    for (int j = 0; j < std::min(d, m); ++j)
      model.param.scoresVar(k, j) = degenerate ? 0.0 : common.values(j);
    model.param.residualVar(k) = degenerate || d >= r ? 0.0 : common.residualVar;
    storeSubspace(model, k, moments[k], common.vectors, data);
  }
}

}  // namespace

void projectionMStep(IModel& model, const WhitenedData& data, const ProjectionForm& form,
                     bool increaseDimension, const Eigen::VectorXi* fixed,
                     const std::vector<WeightedMoments>* cachedMoments,
                     std::vector<DegenerateCluster>* refusals) {
  std::vector<DegenerateCluster> local;
  std::vector<DegenerateCluster>& refused = refusals != nullptr ? *refusals : local;
  refused.clear();
  // the fit's curves, over every process holding some
  const double nbCurves = data.nbCurves;
  const int p = static_cast<int>(model.coefs.cols());
  const int r = data.subspaceDim;  // the dimension the clusters live in
  const int K = model.K;
  const int m = nbCurves < p ? static_cast<int>(nbCurves) : p;
  const double floorVariance = degenerateTolerance * data.meanVariance;
  if (K > 0 && model.param.clusterScores == nullptr)
    throw std::logic_error("the model has no score array");
  if (fixed != nullptr) {
    checkFixed(*fixed, K, r);
    model.param.dimensions = *fixed;
  }
  std::vector<WeightedMoments> moments =
      cachedMoments != nullptr ? *cachedMoments : columnWeightedMoments(data.coordinates, model.tik, model.threads);
  reduceMoments(*model.reducer, moments, r);
  resetParameters(model, moments, nbCurves, p, r, m);
  if (form.commonCovariance) {
    commonCovarianceMStep(model, data, form, moments, increaseDimension, fixed, m, floorVariance, refused);
    return;
  }
  const std::vector<ClusterEigen> eigen = clusterEigen(moments, model.threads);
  if (fixed == nullptr) chooseDimensions(model, form, moments, eigen, increaseDimension);
  std::vector<ClusterResidual> residuals(K);
  for (int k = 0; k < K; ++k) {
    if (!hasWeight(moments[k])) {  // no curve at all: degenerate
      model.pca.values.resize(0);
      model.pca.varprop.resize(0);
      continue;
    }
    model.pca.values = eigen[k].values;
    model.pca.varprop = eigen[k].values / eigen[k].values.sum();
    residuals[k] =
        storeVariances(model, form, k, eigen[k].values, moments[k].weight, r, m, floorVariance, refused);
    storeSubspace(model, k, moments[k], eigen[k].vectors, data);
  }
  if (form.commonResidual) poolResidualVariance(model, residuals, r, floorVariance, refused);
}
