#include "model/projection/ProjectionEStep.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "model/mixture/LogDensity.h"
#include "model/kernels/DirectionsProduct.h"
#include "model/kernels/PosteriorKernels.h"
#include "model/kernels/RowBlocks.h"

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

const double logTwoPi = 1.8378770664093454836;
const double inf = std::numeric_limits<double>::infinity();

// What the density of one cluster needs, from the parameters.
struct ClusterTerms {
  bool collapsed = false;        // a variance of 0: no density
  int dimension = 0;             // d_k
  Index firstColumn = 0;         // of its scores among all clusters' scores
  double constant = 0.0;         // log(proportion) and the normalising constants
  VectorXd halfPrecision;        // 0.5 / lambda_kj
  double halfResidualPrecision = 0.0;  // 0.5 / b_k, when d_k < r
  VectorXd mean;                 // mu_k in the coordinates
};

struct DensityTerms {
  std::vector<ClusterTerms> clusters;
  bool anyCollapsed = false;
  TallProductRight directions{MatrixXd()};  // r x sum(d_k), every cluster's Q_k side by side
  Eigen::RowVectorXd offsets;   // mu_k' Q_k: the product minus these are the scores
  // Outside a common subspace every cluster has the same density.
  bool hasOutside = false;
  double outsideConstant = 0.0;
  double outsideHalfPrecision = 0.0;
};

void requireMStep(const IModel& model) {
  if (static_cast<int>(model.param.directions.size()) != model.K)
    throw std::logic_error("the projection E-step needs an M-step first");
}

DensityTerms densityTerms(const IModel& model, const WhitenedData& data) {
  const int K = model.K, r = data.subspaceDim;
  DensityTerms terms;
  terms.clusters.resize(K);
  Index nbColumns = 0;
  for (int k = 0; k < K; ++k) {
    ClusterTerms& c = terms.clusters[k];
    const int d = model.param.dimensions(k);
    c.collapsed = (d < r && !(model.param.residualVar(k) > 0.0)) || d > model.param.scoresVar.cols();
    for (int j = 0; j < d && !c.collapsed; ++j)
      if (!(model.param.scoresVar(k, j) > 0.0)) c.collapsed = true;
    terms.anyCollapsed = terms.anyCollapsed || c.collapsed;
    if (c.collapsed) continue;
    if (model.param.directions[k].cols() != d)
      throw std::logic_error("the dimensions changed since the M-step");
    c.dimension = d;
    c.firstColumn = nbColumns;
    c.mean = model.param.coordinateMeans.row(k).transpose();
    nbColumns += d;
    c.constant = std::log(model.param.proportions(0, k));
    c.halfPrecision.resize(d);
    for (int j = 0; j < d; ++j) {
      const double var = model.param.scoresVar(k, j);
      c.constant -= 0.5 * (logTwoPi + std::log(var));
      c.halfPrecision(j) = 0.5 / var;
    }
    if (d < r) {
      const double b = model.param.residualVar(k);
      c.constant -= 0.5 * (r - d) * (logTwoPi + std::log(b));
      c.halfResidualPrecision = 0.5 / b;
    }
  }
  MatrixXd directions(r, nbColumns);
  terms.offsets.resize(nbColumns);
  for (int k = 0; k < K; ++k) {
    const ClusterTerms& c = terms.clusters[k];
    if (c.collapsed || c.dimension == 0) continue;
    directions.middleCols(c.firstColumn, c.dimension) = model.param.directions[k];
    terms.offsets.segment(c.firstColumn, c.dimension).noalias() =
        model.param.coordinateMeans.row(k) * model.param.directions[k];
  }
  terms.directions = TallProductRight(directions);
  if (data.hasSubspace()) {
    // data.outside holds the Mahalanobis distances: the precisions are in it
    terms.hasOutside = true;
    terms.outsideConstant = -0.5 * ((data.rank - r) * logTwoPi + data.outsideLogDet);
    terms.outsideHalfPrecision = 0.5;
  }
  return terms;
}

struct Workspace {
  MatrixXd products;    // blockRows x sum(d_k)
  MatrixXd logJoint;    // blockRows x K
  MatrixXd posterior;   // blockRows x K
  VectorXd normaliser;  // blockRows

  Workspace(Index nbColumns, Index K)
      : products(rowblocks::blockRows, nbColumns), logJoint(rowblocks::blockRows, K),
        posterior(rowblocks::blockRows, K), normaliser(rowblocks::blockRows) {}
};

std::vector<Workspace> workspaces(const DensityTerms& terms, int K, int threads) {
  return std::vector<Workspace>(std::max(1, threads), Workspace(terms.directions.cols(), K));
}

// The rows' view of what one cluster's log-density reads.
struct BlockInput {
  const double* z;          // the block's coordinates, column j at z + j * ldz
  Index ldz;
  int r;
  const double* products;   // the block's scores before centring, column s at products + s * ldp
  Index ldp;
  const double* scale;      // the block's row scales 2^-f_i, or null (see WhitenedData::rowScale)
};

// The quadratic form of the Rows::RowsAtCompileTime rows from row i under
// one cluster, at their stored scale: the scores' part, then the residual
// outside the cluster's subspace. A few rows at a time, in fixed-size arrays
// that stay in registers, so that the sums over the coordinates of different
// rows proceed side by side. With row scales the means are brought to each
// row's scale (an exact power of two).
template <class Rows, bool scaled>
Rows clusterQuadratic(const DensityTerms& terms, const ClusterTerms& c, const double* mean,
                      const BlockInput& in, Index i) {
  using Column = Eigen::Map<const Rows, Eigen::Unaligned>;
  const Rows scale = scaled ? Rows(Column(in.scale + i)) : Rows::Ones();
  Rows quadratic = Rows::Zero(), scoreSquares = Rows::Zero();
  for (int j = 0; j < c.dimension; ++j) {
    const Index s = c.firstColumn + j;
    const Rows offset = scaled ? Rows(terms.offsets(s) * scale) : Rows::Constant(terms.offsets(s));
    const Rows square = (Column(in.products + s * in.ldp + i) - offset).square();
    quadratic += square * c.halfPrecision(j);
    scoreSquares += square;
  }
  if (c.dimension < in.r) {
    const auto centred = [&](int j) {
      return scaled ? Rows(Column(in.z + j * in.ldz + i) - mean[j] * scale)
                    : Rows(Column(in.z + j * in.ldz + i) - mean[j]);
    };
    Rows distance = centred(0).square();
    for (int j = 1; j < in.r; ++j) distance += centred(j).square();
    quadratic += (distance - scoreSquares).max(0.0) * c.halfResidualPrecision;
  }
  return quadratic;
}

// log(proportion) + log f of those rows, without the part outside a common
// subspace (the same in every cluster). A row stored at the scale 2^-f has
// its quadratic form multiplied back by 2^f twice: it overflows to infinity,
// never to NaN (2^2f alone is infinite from f = 512 on, and 0 times it NaN).
template <class Rows, bool scaled>
Rows clusterLogDensity(const DensityTerms& terms, const ClusterTerms& c, const double* mean,
                       const BlockInput& in, const double* unscale, Index i) {
  Rows quadratic = clusterQuadratic<Rows, scaled>(terms, c, mean, in, i);
  if (scaled) {
    const Eigen::Map<const Rows, Eigen::Unaligned> root(unscale + i);
    quadratic = quadratic * root * root;
  }
  return c.constant - quadratic;
}

template <bool scaled>
void clusterColumn(const DensityTerms& terms, const ClusterTerms& c, const double* mean,
                   const BlockInput& in, const double* unscale, Index m, double* out) {
  using Group = Eigen::Array<double, 4, 1>;
  using Single = Eigen::Array<double, 1, 1>;
  Index i = 0;
  for (; i + Group::RowsAtCompileTime <= m; i += Group::RowsAtCompileTime)
    Eigen::Map<Group, Eigen::Unaligned>(out + i) =
        clusterLogDensity<Group, scaled>(terms, c, mean, in, unscale, i);
  for (; i < m; ++i) out[i] = clusterLogDensity<Single, scaled>(terms, c, mean, in, unscale, i)(0);
}

// The same for rows at the fit's scale (every row of a fit) on the widest
// vector kernel: the part outside a common subspace is left to the caller.
void wideClusterColumn(const DensityTerms& terms, const ClusterTerms& c, const BlockInput& in, Index m,
                       double* out) {
  DensityBlock block;
  block.z = in.z;
  block.ldz = in.ldz;
  block.r = in.r;
  block.products = in.products;
  block.ldp = in.ldp;
  DensityCluster cluster;
  cluster.dimension = c.dimension;
  cluster.firstColumn = c.firstColumn;
  cluster.constant = c.constant;
  cluster.halfPrecision = c.halfPrecision.data();
  cluster.halfResidualPrecision = c.halfResidualPrecision;
  cluster.mean = c.mean.data();
  cluster.offsets = terms.offsets.data();
  clusterLogDensities(block, cluster, m, out, fastestVectorKernel());
}

BlockInput blockInput(const WhitenedData& data, Index first, Workspace& ws) {
  const Index n = data.coordinates.rows();
  return BlockInput{data.coordinates.data() + first, n, data.subspaceDim, ws.products.data(),
                    ws.products.rows(), data.hasRowScales() ? data.rowScale.data() + first : nullptr};
}

// log(proportion_k) + log f_k of the rows [first, first + m) into ws.logJoint,
// inside a common subspace: all clusters' scores in one product, then per
// cluster and group of rows one pass over the coordinates.
void blockLogJoint(const DensityTerms& terms, const IModel& model, const WhitenedData& data,
                   Index first, Index m, Workspace& ws) {
  const BlockInput in = blockInput(data, first, ws);
  tallProduct(in.z, m, in.ldz, terms.directions, ws.products.data(), in.ldp);
  const double* unscale = data.hasRowScales() ? data.rowUnscale.data() + first : nullptr;
  for (int k = 0; k < model.K; ++k) {
    const ClusterTerms& c = terms.clusters[k];
    double* out = ws.logJoint.col(k).data();
    if (c.collapsed) {
      std::fill(out, out + m, -inf);
      continue;
    }
    if (unscale != nullptr)
      clusterColumn<true>(terms, c, c.mean.data(), in, unscale, m, out);
    else
      wideClusterColumn(terms, c, in, m, out);
  }
}

// A curve whose density is below double precision in every cluster (every
// joint density -infinity, though some cluster can hold it): its posterior
// is the limit as it moves away, all on the cluster of smallest quadratic
// form (compared at the curve's stored scale, where they are finite), so
// that a far curve never gives NaN posteriors. Needs ws.products of the block.
void nearestClusterOf(const DensityTerms& terms, const IModel& model, const WhitenedData& data,
                      Index first, Index local, Workspace& ws, Eigen::Ref<MatrixXd> posterior) {
  const BlockInput in = blockInput(data, first, ws);
  using Single = Eigen::Array<double, 1, 1>;
  int nearest = -1;
  double smallest = inf;
  for (int k = 0; k < model.K; ++k) {
    const ClusterTerms& c = terms.clusters[k];
    if (c.collapsed || c.constant == -inf) continue;  // no density, or no weight
    const VectorXd mean = model.param.coordinateMeans.row(k).transpose();
    const double q = in.scale != nullptr
                         ? clusterQuadratic<Single, true>(terms, c, mean.data(), in, local)(0)
                         : clusterQuadratic<Single, false>(terms, c, mean.data(), in, local)(0);
    if (q < smallest || nearest < 0) {
      smallest = q;
      nearest = k;
    }
  }
  if (nearest < 0 || std::isnan(smallest)) return;
  posterior.row(local).setZero();
  posterior(local, nearest) = 1.0;
}

// The posteriors and log sum_k pi_k f_k of the rows [first, first + m): the
// joint densities in the common subspace normalised, the far curves' limit,
// then the part outside the subspace, which every cluster shares and so
// changes the normaliser only.
void blockPosteriors(const DensityTerms& terms, const IModel& model, const WhitenedData& data,
                     Index first, Index m, Workspace& ws, Eigen::Ref<MatrixXd> posterior,
                     Eigen::Ref<VectorXd> normaliser) {
  blockLogJoint(terms, model, data, first, m, ws);
  normaliseLogBlock(ws.logJoint.topRows(m), posterior, normaliser, fastestVectorKernel());
  for (Index i = 0; i < m; ++i)
    if (normaliser(i) == -inf) nearestClusterOf(terms, model, data, first, i, ws, posterior);
  // before the part outside a common subspace, which known curves share too
  if (model.known) imposeKnownRows(*model.known, first, ws.logJoint.topRows(m), posterior, normaliser);
  if (!terms.hasOutside) return;
  const auto outside = data.outside.segment(first, m).array();
  if (data.hasRowScales()) {
    const auto root = data.rowUnscale.segment(first, m).array();
    normaliser.array() += terms.outsideConstant - outside * root * root * terms.outsideHalfPrecision;
  } else {
    normaliser.array() += terms.outsideConstant - outside * terms.outsideHalfPrecision;
  }
}

// The prefetch of a block's coordinates (and distances outside a common
// subspace) for forEachBlockInRuns.
auto coordinatesAhead(const WhitenedData& data) {
  return [&data](Index first, Index m) {
    rowblocks::prefetchRows(data.coordinates.data(), data.coordinates.rows(), data.coordinates.cols(), first, m);
    if (data.hasSubspace()) rowblocks::prefetchRows(data.outside.data(), data.outside.rows(), 1, first, m);
  };
}

}  // namespace

void ProjectionEStepCache::forget() {
  logNormaliser.resize(0);
  proportions.resize(0, 0);
  posteriorSums.resize(0, 0);
  moments.clear();
}

Eigen::MatrixXd cachedOrSummedProportions(const MatrixXd& tik, const ProjectionEStepCache& cache, int threads,
                                          Reducer& reducer, double nbCurves) {
  const Index n = tik.rows(), K = tik.cols(), nbBlocks = rowblocks::blockCount(n);
  MatrixXd sums;
  if (cache.posteriorSums.rows() == K && cache.posteriorSums.cols() == nbBlocks && cache.logNormaliser.size() == n) {
    sums = cache.posteriorSums;
  } else {
    sums.resize(K, nbBlocks);
    rowblocks::forEachBlock(n, rowblocks::blockRows, threads, [&](Index b, Index first, Index m, int) {
      sums.col(b) = tik.middleRows(first, m).colwise().sum().transpose();
    });
  }
  MatrixXd total = MatrixXd::Zero(1, K);
  for (Index b = 0; b < nbBlocks; ++b) total += sums.col(b).transpose();
  reducer.sum(total.data(), K);
  return total / nbCurves;
}

std::vector<bool> projectionEStep(IModel& model, const WhitenedData& data,
                                  ProjectionEStepCache& cache, bool withMoments) {
  requireMStep(model);
  const Index n = data.coordinates.rows();
  const int K = model.K;
  const DensityTerms terms = densityTerms(model, data);
  std::vector<Workspace> spaces = workspaces(terms, K, model.threads);
  model.tik.resize(n, K);
  cache.logNormaliser.resize(n);
  cache.posteriorSums.resize(K, rowblocks::blockCount(n));
  cache.moments.clear();
  std::unique_ptr<MomentAccumulator> moments;
  if (withMoments) moments = std::make_unique<MomentAccumulator>(n, data.coordinates.cols(), K, model.threads);
  // reached(k, b): some curve of block b has a positive density under cluster k.
  Eigen::Matrix<bool, Eigen::Dynamic, Eigen::Dynamic> reached =
      Eigen::Matrix<bool, Eigen::Dynamic, Eigen::Dynamic>::Constant(K, rowblocks::blockCount(n), false);
  const auto block = [&](Index b, Index first, Index m, int thread) {
    Workspace& ws = spaces[thread];
    blockPosteriors(terms, model, data, first, m, ws, model.tik.middleRows(first, m),
                    cache.logNormaliser.segment(first, m));
    const auto logJoint = ws.logJoint.topRows(m);
    for (int k = 0; k < K; ++k) reached(k, b) = (logJoint.col(k).array() != -inf).any();
    cache.posteriorSums.col(b) = model.tik.middleRows(first, m).colwise().sum().transpose();
    if (moments) moments->addBlock(data.coordinates.data() + first, n, model.tik.data() + first, n, first, m, thread);
  };
  rowblocks::forEachBlockInRuns(n, model.threads, block, coordinatesAhead(data));
  cache.proportions = model.param.proportions;
  if (moments) cache.moments = moments->total();
  // a cluster reached by some process's curve
  VectorXd reachedAnywhere(K);
  for (int k = 0; k < K; ++k) reachedAnywhere(k) = reached.row(k).any() ? 1.0 : 0.0;
  model.reducer->max(reachedAnywhere.data(), K);
  std::vector<bool> unreachable(K);
  for (int k = 0; k < K; ++k) unreachable[k] = terms.clusters[k].collapsed || !(reachedAnywhere(k) > 0.0);
  return unreachable;
}

double projectionLogLikelihood(const IModel& model, const WhitenedData& data,
                               const ProjectionEStepCache& cache) {
  requireMStep(model);
  const Index n = data.coordinates.rows();
  const int K = model.K;
  if (K == 0) return -inf;
  const DensityTerms terms = densityTerms(model, data);
  if (terms.anyCollapsed) return -inf;  // a degenerate normal has no finite density
  VectorXd perBlock(rowblocks::blockCount(n));
  const bool afterEStep = cache.logNormaliser.size() == n && cache.proportions.cols() == K &&
                          model.tik.rows() == n && model.tik.cols() == K;
  if (afterEStep) {
    VectorXd ratio(K);
    for (int k = 0; k < K; ++k) {
      const double now = model.param.proportions(0, k);
      ratio(k) = now == 0.0 ? 0.0 : now / cache.proportions(0, k);
    }
    rowblocks::forEachBlock(n, rowblocks::blockRows, model.threads, [&](Index b, Index first, Index m, int) {
      perBlock(b) = logMixtureSum(cache.logNormaliser.segment(first, m), model.tik.middleRows(first, m), ratio,
                                  fastestVectorKernel());
    });
  } else {
    std::vector<Workspace> spaces = workspaces(terms, K, model.threads);
    const auto block = [&](Index b, Index first, Index m, int thread) {
      Workspace& ws = spaces[thread];
      blockPosteriors(terms, model, data, first, m, ws, ws.posterior.topRows(m), ws.normaliser.head(m));
      perBlock(b) = ws.normaliser.head(m).sum();
    };
    rowblocks::forEachBlockInRuns(n, model.threads, block, coordinatesAhead(data));
  }
  return summedOverProcesses(*model.reducer, perBlock.sum());
}
