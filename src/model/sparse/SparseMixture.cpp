#include "model/sparse/SparseMixture.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/kernels/RowBlocks.h"

namespace sparse {

namespace {

constexpr double log2Pi = 1.8378770664093454836;

// Below this total posterior weight a cluster is empty.
constexpr double emptyWeight = 1e-6;

// Variances below this share of the cluster's mean variance are raised to
// it: a direction no curve's points reach would otherwise decay to zero over
// the iterations and make C_k singular.
constexpr double relativeVarianceFloor = 1e-10;

// A block of curves is some hundred microseconds of work at p = 10, K = 4;
// a thread takes a few blocks at least, so that starting a team pays.
constexpr Eigen::Index curvesPerBlock = 64;
constexpr Eigen::Index minCurvesPerThread = 256;

// A curve's posterior below which its moments are left out of a cluster's sums.
constexpr double negligibleWeight = 1e-10;

// C_k^{-1} and log|C_k|, from its PPCA form.
struct ClusterInverse {
  Eigen::MatrixXd precision;
  double logDet = 0.0;
};

ClusterInverse inverseOf(const SparseCluster& c, int p) {
  ClusterInverse out;
  const long d = c.directions.cols();
  out.precision = Eigen::MatrixXd::Identity(p, p) / c.residual;
  if (d > 0) {
    const Eigen::VectorXd gap = c.variances.cwiseInverse().array() - 1.0 / c.residual;
    out.precision.noalias() += c.directions * gap.asDiagonal() * c.directions.transpose();
  }
  out.logDet = c.variances.array().log().sum() + static_cast<double>(p - d) * std::log(c.residual);
  return out;
}

// P^{-1} from P's Cholesky factor L (the lower triangle of `factor`): the
// triangular inverse L^{-1} and L^{-T} L^{-1}, each loop skipping the zeros
// of the triangles, some p^3 / 3 operations against p^3 for solving P X = I.
void inverseFromCholesky(const Eigen::MatrixXd& factor, Eigen::MatrixXd& lowerInverse,
                         Eigen::MatrixXd& inverse) {
  const Eigen::Index p = factor.rows();
  for (Eigen::Index j = 0; j < p; ++j) {
    lowerInverse(j, j) = 1.0 / factor(j, j);
    for (Eigen::Index i = j + 1; i < p; ++i) {
      double sum = 0.0;
      for (Eigen::Index m = j; m < i; ++m) sum += factor(i, m) * lowerInverse(m, j);
      lowerInverse(i, j) = -sum / factor(i, i);
    }
  }
  for (Eigen::Index b = 0; b < p; ++b)
    for (Eigen::Index a = 0; a <= b; ++a) {
      double sum = 0.0;
      for (Eigen::Index m = b; m < p; ++m) sum += lowerInverse(m, a) * lowerInverse(m, b);
      inverse(a, b) = sum;
      inverse(b, a) = sum;
    }
}

}  // namespace

EStepResult expectation(const SparseCurves& curves, const SparseParameters& params,
                        const Eigen::MatrixXd* weights, bool reconstruct, int threads) {
  const int p = curves.p, K = params.nbClusters();
  const long n = curves.nbCurves();
  const double noise = params.noise;
  std::vector<ClusterInverse> inverses;
  inverses.reserve(K);
  for (const auto& c : params.clusters) inverses.push_back(inverseOf(c, p));
  Eigen::VectorXd logProportion(K);
  for (int k = 0; k < K; ++k) logProportion(k) = std::log(params.proportions(k));

  EStepResult out;
  out.tik.resize(n, K);
  out.curveLogDensity.resize(n);
  out.moments.clusters.resize(K);
  for (int k = 0; k < K; ++k) {
    auto& m = out.moments.clusters[k];
    m.centre = params.clusters[k].mean;
    m.first = Eigen::VectorXd::Zero(p);
    m.second = Eigen::MatrixXd::Zero(p, p);
  }
  if (reconstruct) out.reconstruction = Eigen::MatrixXd::Zero(p, n);

  // Blocks of curves, each with its own sums, merged in block order: the
  // same numbers on any number of threads.
  const Eigen::Index nbBlocks = rowblocks::blockCount(n, curvesPerBlock);
  std::vector<Moments> partial(nbBlocks);
  std::vector<double> partialTotal(nbBlocks, 0.0);
  std::vector<char> partialFinite(nbBlocks, 1);
  const auto runBlock = [&](Eigen::Index block, Eigen::Index firstCurve, Eigen::Index nbCurves, int) {
    Moments& blockMoments = partial[block];
    blockMoments.clusters.resize(K);
    for (int k = 0; k < K; ++k) {
      blockMoments.clusters[k].centre = params.clusters[k].mean;
      blockMoments.clusters[k].first = Eigen::VectorXd::Zero(p);
      blockMoments.clusters[k].second = Eigen::MatrixXd::Zero(p, p);
    }
    double blockTotal = 0.0;
    bool blockFinite = true;
    std::vector<Eigen::VectorXd> means(K), solvedAll(K);
    std::vector<Eigen::MatrixXd> covariances(K, Eigen::MatrixXd(p, p));
    Eigen::MatrixXd lowerInverse(p, p);
    // built in place: a factor sized but not yet computed has no defined
    // state to copy
    std::vector<Eigen::LLT<Eigen::MatrixXd>> factors;
    factors.reserve(K);
    for (int k = 0; k < K; ++k) factors.emplace_back(p);
    std::vector<double> residuals(K);
    Eigen::VectorXd logDensity(K), post(K);
    Eigen::MatrixXd precision(p, p);
    Eigen::VectorXd b(p), gramMean(p);
    for (Eigen::Index i = firstCurve; i < firstCurve + nbCurves; ++i) {
      const Eigen::MatrixXd& gram = curves.designGram[i];
      const auto aty = curves.designValues.col(i);
      const double yy = curves.squaredValues(i);
      const double m = curves.counts(i);
      for (int k = 0; k < K; ++k) {
        const Eigen::VectorXd& nu = params.clusters[k].mean;
        precision = inverses[k].precision;
        precision.noalias() += gram / noise;
        Eigen::LLT<Eigen::MatrixXd>& llt = factors[k];
        llt.compute(precision);
        if (llt.info() != Eigen::Success) {
          logDensity(k) = -std::numeric_limits<double>::infinity();
          continue;
        }
        const auto& factor = llt.matrixLLT();
        double logDetPrecision = 0.0;
        for (int j = 0; j < p; ++j) logDetPrecision += std::log(factor(j, j));
        logDetPrecision *= 2.0;
        gramMean.noalias() = gram * nu;
        b = aty - gramMean;
        solvedAll[k] = llt.solve(b);
        const double rr = yy - 2.0 * nu.dot(aty) + nu.dot(gramMean);
        const double quad = (rr - b.dot(solvedAll[k]) / noise) / noise;
        logDensity(k) = -0.5 * (m * (log2Pi + std::log(noise)) + inverses[k].logDet +
                                logDetPrecision + quad);
      }
      // log-sum-exp, guarded: a curve no cluster gives a finite density has
      // none, and its posteriors stay the proportions so that nothing is NaN.
      const Eigen::VectorXd joint = logDensity + logProportion;
      const double top = joint.maxCoeff();
      double curveLog;
      if (std::isfinite(top)) {
        post = (joint.array() - top).exp();
        const double sum = post.sum();
        post /= sum;
        curveLog = top + std::log(sum);
      } else {
        post = params.proportions;
        curveLog = -std::numeric_limits<double>::infinity();
        blockFinite = false;
      }
      out.tik.row(i) = post.transpose();
      out.curveLogDensity(i) = curveLog;
      blockTotal += curveLog;
      // The conditional moments, of the clusters that weigh the curve: the
      // p x p inverse is most of a curve's cost, and a posterior below 1e-10
      // moves a cluster's weighted sums by less than 1e-10 of one curve's.
      for (int k = 0; k < K; ++k) {
        const double w = weights ? (*weights)(i, k) : post(k);
        const bool used = w > negligibleWeight || (reconstruct && post(k) > 0.0);
        if (!used || !std::isfinite(logDensity(k))) continue;
        means[k] = params.clusters[k].mean + solvedAll[k] / noise;
        if (reconstruct && post(k) > 0.0) out.reconstruction.col(i) += post(k) * means[k];
        if (!(w > negligibleWeight)) continue;
        inverseFromCholesky(factors[k].matrixLLT(), lowerInverse, covariances[k]);
        // E|y - A z|^2 = |y - A mean|^2 + tr(A'A Cov)
        residuals[k] = yy - 2.0 * means[k].dot(aty) + means[k].dot(gram * means[k]) +
                       (gram.cwiseProduct(covariances[k])).sum();
        auto& acc = blockMoments.clusters[k];
        const Eigen::VectorXd centred = means[k] - acc.centre;
        acc.weight += w;
        acc.first += w * centred;
        acc.second.noalias() += w * (centred * centred.transpose() + covariances[k]);
        blockMoments.residualSum += w * residuals[k];
      }
    }
    partialTotal[block] = blockTotal;
    partialFinite[block] = blockFinite;
  };
  // a lower setting of the tests' (setMinRowsPerThread) lowers this one too
  rowblocks::forEachBlock(n, curvesPerBlock, threads, runBlock,
                          std::min(minCurvesPerThread, rowblocks::minRowsPerThread()));
  double total = 0.0;
  bool finite = true;
  for (Eigen::Index b = 0; b < nbBlocks; ++b) {
    total += partialTotal[b];
    finite = finite && partialFinite[b];
    out.moments.residualSum += partial[b].residualSum;
    for (int k = 0; k < K; ++k) {
      auto& acc = out.moments.clusters[k];
      const auto& part = partial[b].clusters[k];
      acc.weight += part.weight;
      acc.first += part.first;
      acc.second += part.second;
    }
  }
  out.loglikelihood = finite && std::isfinite(total) ? total : -std::numeric_limits<double>::infinity();
  return out;
}

namespace {

// The probabilistic PCA of a scatter: its top d eigenvectors and values, the
// mean of the others as residual, all at least the floor.
void principalComponents(const Eigen::MatrixXd& scatter, int d, SparseCluster& c) {
  const int p = static_cast<int>(scatter.rows());
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(0.5 * (scatter + scatter.transpose()));
  // descending
  const Eigen::VectorXd values = eigen.eigenvalues().reverse();
  const Eigen::MatrixXd vectors = eigen.eigenvectors().rowwise().reverse();
  const double floor =
      relativeVarianceFloor * std::max(values.sum() / p, 0.0) + std::numeric_limits<double>::min();
  c.residual = std::max(values.tail(p - d).sum() / (p - d), floor);
  c.directions = vectors.leftCols(d);
  c.variances = values.head(d).cwiseMax(c.residual);
}

}  // namespace

SparseParameters maximisation(const SparseCurves& curves, const Moments& moments, int dimension,
                              bool& empty, bool common) {
  const int p = curves.p, K = static_cast<int>(moments.clusters.size());
  const int d = std::max(0, std::min(dimension, p - 1));
  SparseParameters out;
  out.proportions.resize(K);
  out.clusters.resize(K);
  empty = false;
  double totalWeight = 0.0;
  for (const auto& m : moments.clusters) totalWeight += m.weight;
  Eigen::MatrixXd pooled = Eigen::MatrixXd::Zero(p, p);
  for (int k = 0; k < K; ++k) {
    const ClusterMoments& m = moments.clusters[k];
    SparseCluster& c = out.clusters[k];
    if (!(m.weight > emptyWeight)) {
      empty = true;
      return out;
    }
    out.proportions(k) = m.weight / totalWeight;
    const Eigen::VectorXd shift = m.first / m.weight;
    c.mean = m.centre + shift;
    const Eigen::MatrixXd scatter = m.second / m.weight - shift * shift.transpose();
    if (common) pooled += (m.weight / totalWeight) * scatter;
    else principalComponents(scatter, d, c);
  }
  if (common) {
    SparseCluster shared;
    principalComponents(pooled, d, shared);
    for (auto& c : out.clusters) {
      c.directions = shared.directions;
      c.variances = shared.variances;
      c.residual = shared.residual;
    }
  }
  const double meanSquare = curves.squaredValues.sum() / curves.nbPoints;
  out.noise = std::max(moments.residualSum / curves.nbPoints,
                       relativeVarianceFloor * meanSquare + std::numeric_limits<double>::min());
  return out;
}

int sparseParameterCount(int K, int p, const std::vector<int>& dimensions, bool common) {
  int count = (K - 1) + K * p + 1;
  const auto covariance = [p](int d) { return d * p - d * (d + 1) / 2 + d + 1; };
  if (common) return count + (dimensions.empty() ? 1 : covariance(dimensions.front()));
  for (int d : dimensions) count += covariance(d);
  return count;
}

SparseParameters pooledStart(const SparseCurves& curves, int K) {
  const int p = curves.p;
  const long n = curves.nbCurves();
  Eigen::MatrixXd gram = Eigen::MatrixXd::Zero(p, p);
  Eigen::VectorXd aty = Eigen::VectorXd::Zero(p);
  for (long i = 0; i < n; ++i) {
    gram += curves.designGram[i];
    aty += curves.designValues.col(i);
  }
  // the ridge only matters where the pooled points leave a direction unseen
  const double ridge = 1e-6 * gram.trace() / p + std::numeric_limits<double>::min();
  gram.diagonal().array() += ridge;
  const Eigen::VectorXd mean = gram.ldlt().solve(aty);
  double residual = 0.0, reach = 0.0;
  for (long i = 0; i < n; ++i) {
    const Eigen::MatrixXd& g = curves.designGram[i];
    residual += curves.squaredValues(i) - 2.0 * mean.dot(curves.designValues.col(i)) + mean.dot(g * mean);
    reach += g.trace();
  }
  const double meanSquare = curves.squaredValues.sum() / curves.nbPoints;
  residual = std::max(residual / curves.nbPoints, 1e-6 * meanSquare + std::numeric_limits<double>::min());
  SparseParameters out;
  out.proportions = Eigen::VectorXd::Constant(K, 1.0 / K);
  out.noise = residual / 2.0;
  SparseCluster c;
  c.mean = mean;
  c.directions.resize(p, 0);
  c.variances.resize(0);
  // half the residual variance of a point as the curves' own: E[(A z)_j^2] = eta (A A')_jj
  c.residual = (residual / 2.0) * curves.nbPoints / std::max(reach, std::numeric_limits<double>::min());
  out.clusters.assign(K, c);
  return out;
}

}  // namespace sparse
