#include "model/pca/Whitening.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "model/kernels/DirectionsProduct.h"
#include "model/kernels/RowBlocks.h"
#include "model/curves/ScaleExponent.h"
#include "model/pca/GramMatrix.h"

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

// The Gram factor and its dual, columns in decreasing order of W's eigenvalues.
void factorGram(const MatrixXd& basisProd, WhitenedData& out) {
  const GramEigen gram = decomposeGram(basisProd);
  const Index p = basisProd.rows(), rank = gram.rank;
  if (rank == 0) throw std::runtime_error("the Gram matrix has no positive eigenvalue");
  out.factor.resize(p, rank);
  out.dualFactor.resize(p, rank);
  for (Index j = 0; j < rank; ++j) {
    const double root = std::sqrt(gram.values(p - 1 - j));
    out.factor.col(j) = gram.vectors.col(p - 1 - j) * root;
    out.dualFactor.col(j) = gram.vectors.col(p - 1 - j) / root;
  }
  out.rank = static_cast<int>(rank);
}

// The curves' whitened coordinates about the mean of every process's curves
// (nbCurves of them), block by block: every pass computes them from the
// coefficients again rather than keep all of them.
class CentredBlocks {
public:
  CentredBlocks(const Eigen::Ref<const MatrixXd>& coefs, const MatrixXd& factor, int threads,
                Reducer& reducer, double nbCurves)
      : coefs_(coefs), factor_(factor), threads_(std::max(1, threads)) {
    const Index n = coefs.rows(), p = coefs.cols();
    MatrixXd sums(p, rowblocks::blockCount(n));
    rowblocks::forEachBlock(n, rowblocks::blockRows, threads_, [&](Index b, Index first, Index m, int) {
      sums.col(b) = coefs.middleRows(first, m).colwise().sum().transpose();
    });
    VectorXd total = sums.rowwise().sum();
    reducer.sum(total.data(), p);
    mean_ = nbCurves > 0 ? VectorXd(total / nbCurves) : VectorXd::Zero(p);
    buffers_.resize(threads_);
  }

  const VectorXd& coefMean() const { return mean_; }
  int threads() const { return threads_; }

  // fn(block, first, z) with z = the block's coordinates (m x rank); the
  // per-block results are the caller's to merge in block order.
  template <class Fn>
  void forEach(Fn&& fn) {
    rowblocks::forEachBlock(coefs_.rows(), rowblocks::blockRows, threads_,
                            [&](Index b, Index first, Index m, int thread) {
                              Buffers& buf = buffers_[thread];
                              buf.centred = coefs_.middleRows(first, m).rowwise() - mean_.transpose();
                              buf.z.noalias() = buf.centred * factor_;
                              fn(b, first, buf.z);
                            });
  }

private:
  struct Buffers {
    MatrixXd centred, z;
  };
  const Eigen::Ref<const MatrixXd>& coefs_;
  const MatrixXd& factor_;
  int threads_;
  VectorXd mean_;
  std::vector<Buffers> buffers_;
};

// The coordinates without a common subspace; returns the sum of their
// squares over every process's curves.
double storeCoordinates(CentredBlocks& blocks, WhitenedData& data, Index n, Reducer& reducer) {
  data.coordinates.resize(n, data.rank);
  VectorXd squares(rowblocks::blockCount(n));
  blocks.forEach([&](Index b, Index first, const MatrixXd& z) {
    data.coordinates.middleRows(first, z.rows()) = z;
    squares(b) = z.squaredNorm();
  });
  return summedOverProcesses(reducer, squares.sum());
}

// The leading principal subspace of all curves holding `share` of their
// variance, when it leaves variance outside; otherwise none (q = rank).
// `covariance` is that of all curves' coordinates (lower triangle); n rows
// are this process's.
bool commonSubspace(CentredBlocks& blocks, WhitenedData& data, const MatrixXd& covariance,
                    double share, Index n, Reducer& reducer) {
  const Index r = data.rank;
  Eigen::SelfAdjointEigenSolver<MatrixXd> solver(covariance);
  if (solver.info() != Eigen::Success)
    throw std::runtime_error("the eigen-decomposition of the curves' covariance did not converge");
  const VectorXd values = solver.eigenvalues().reverse().cwiseMax(0.0);
  const double totalVariance = values.sum();
  if (!(totalVariance > 0.0)) return false;
  Index q = 1;
  double held = values(0);
  while (q < r - 1 && held < share * totalVariance) held += values(q++);
  const double outsideVar = (totalVariance - held) / static_cast<double>(r - q);
  const double nullVariance = 1e-10 * totalVariance / r;
  if (!(outsideVar > nullVariance)) return false;  // nothing outside: no subspace
  const MatrixXd vectors = solver.eigenvectors().rowwise().reverse();
  data.subspaceDim = static_cast<int>(q);
  data.subspace = vectors.leftCols(q);
  const VectorXd outsideValues = values.tail(r - q);
  const bool perDirection = outsideValues.minCoeff() > nullVariance;
  if (perDirection) data.outsideDirections = vectors.rightCols(r - q);
  const VectorXd precisions = perDirection ? VectorXd(outsideValues.cwiseInverse()) : VectorXd();
  data.coordinates.resize(n, q);
  data.outside.resize(n);
  VectorXd outsideSums(rowblocks::blockCount(n));
  blocks.forEach([&](Index b, Index first, const MatrixXd& z) {
    auto projected = data.coordinates.middleRows(first, z.rows());
    projected.noalias() = z * data.subspace;
    auto outside = data.outside.segment(first, z.rows());
    if (perDirection) {
      const MatrixXd scores = z * data.outsideDirections;
      outside = scores.array().square().matrix() * precisions;
    } else {
      outside = (z.rowwise().squaredNorm() - projected.rowwise().squaredNorm()).cwiseMax(0.0);
    }
    outsideSums(b) = outside.sum();
  });
  if (perDirection) {
    data.outsideVariances = outsideValues;
    data.outsideLogDet = outsideValues.array().log().sum();
  } else {
    const double b0 = summedOverProcesses(reducer, outsideSums.sum()) / (data.nbCurves * (r - q));
    data.outsideVariances = VectorXd::Constant(1, b0);
    data.outsideLogDet = static_cast<double>(r - q) * std::log(b0);
    data.outside /= b0;
  }
  return true;
}

// The covariance of all curves' coordinates (lower triangle) and the sum of
// their squares, per block, summed in block order, then over the processes
// (nbCurves curves in all).
MatrixXd curvesCovariance(CentredBlocks& blocks, Index n, Index r, double nbCurves, Reducer& reducer,
                          double& squares) {
  const Index nbBlocks = rowblocks::blockCount(n);
  std::vector<MatrixXd> partial(nbBlocks, MatrixXd::Zero(r, r));
  VectorXd blockSquares(nbBlocks);
  blocks.forEach([&](Index b, Index, const MatrixXd& z) {
    partial[b].selfadjointView<Eigen::Lower>().rankUpdate(z.transpose());
    blockSquares(b) = z.squaredNorm();
  });
  // one reduction: the covariance's r x r sums, then the squares'
  VectorXd sums(r * r + 1);
  Eigen::Map<MatrixXd> covariance(sums.data(), r, r);
  covariance.setZero();
  for (const MatrixXd& c : partial) covariance += c;
  sums(r * r) = blockSquares.sum();
  reducer.sum(sums.data(), sums.size());
  squares = sums(r * r);
  return covariance / nbCurves;
}

}  // namespace

Eigen::VectorXd WhitenedData::toBasis(const Eigen::VectorXd& point) const {
  if (hasSubspace()) return dualFactor * (centre + subspace * point);
  return dualFactor * (centre + point);
}

std::shared_ptr<const WhitenedData> whitenCurves(const Eigen::Ref<const MatrixXd>& coefs,
                                                 const MatrixXd& basisProd, double subspaceVariance,
                                                 int threads, Reducer& reducer) {
  auto out = std::make_shared<WhitenedData>();
  WhitenedData& data = *out;
  factorGram(basisProd, data);
  const Index n = coefs.rows(), r = data.rank;
  data.nbCurves = summedOverProcesses(reducer, static_cast<double>(n));
  CentredBlocks blocks(coefs, data.factor, threads, reducer, data.nbCurves);
  data.centre = data.factor.transpose() * blocks.coefMean();
  data.subspaceDim = static_cast<int>(r);
  double squares = 0.0;
  const bool wantSubspace = subspaceVariance < 1.0 && data.nbCurves >= 2 && r >= 2;
  bool kept = false;
  if (wantSubspace) {
    const MatrixXd covariance = curvesCovariance(blocks, n, r, data.nbCurves, reducer, squares);
    kept = commonSubspace(blocks, data, covariance, subspaceVariance, n, reducer);
  }
  if (!kept) squares = storeCoordinates(blocks, data, n, reducer);
  if (data.nbCurves > 0) data.meanVariance = squares / (data.nbCurves * r);
  return out;
}

WhitenedData newCurvesFrame(const MatrixXd& basisProd, const VectorXd& centre,
                            const MatrixXd& subspace, const VectorXd& outsideVariances,
                            const MatrixXd& outsideHarmonics) {
  WhitenedData data;
  factorGram(basisProd, data);
  data.centre = data.factor.transpose() * centre;
  data.subspaceDim = data.rank;
  if (subspace.cols() > 0) {
    data.subspaceDim = static_cast<int>(subspace.cols());
    data.subspace = data.factor.transpose() * subspace;
    data.outsideVariances = outsideVariances;
    const int outsideDim = data.rank - data.subspaceDim;
    if (outsideHarmonics.cols() > 0) {
      data.outsideDirections = data.factor.transpose() * outsideHarmonics;
      data.outsideLogDet = outsideVariances.array().log().sum();
    } else {
      data.outsideLogDet = outsideDim * std::log(outsideVariances(0));
    }
  }
  return data;
}

namespace {

// x (m x p) := the rows [first, first + m) of coefs times 2^-e minus centre,
// column by column; f := their exponents beyond the safe range (see
// WhitenedData::rowScale), from the largest magnitude of each row, and far
// rows again at their own scale. Missing or infinite coefficients are refused.
void centredBlock(const Eigen::Ref<const MatrixXd>& coefs, Index first, Index m, int e,
                  const Eigen::RowVectorXd& centre, MatrixXd& x, Eigen::Ref<Eigen::VectorXi> f) {
  const Index p = coefs.cols();
  x.resize(m, p);
  Eigen::ArrayXd largest = Eigen::ArrayXd::Zero(m);
  // v * 0 is 0 for a finite v, NaN for an infinite or missing one
  Eigen::ArrayXd nonFinite = Eigen::ArrayXd::Zero(m);
  for (Index j = 0; j < p; ++j) {
    const auto column = coefs.col(j).segment(first, m).array();
    largest = largest.max(column.abs());
    nonFinite += column * 0.0;
    if (e != 0)
      x.col(j) = column.unaryExpr([e](double v) { return std::ldexp(v, -e); }) - centre(j);
    else
      x.col(j) = column - centre(j);
  }
  if (!(nonFinite == 0.0).all()) throw std::invalid_argument("coefs has missing or infinite values");
  // ilogb(v) - e > maxSafeLog2 exactly when v reaches this (infinite: never)
  const double far = std::ldexp(1.0, maxSafeLog2 + 1 + e);
  for (Index i = 0; i < m; ++i) {
    f(i) = largest(i) >= far ? std::ilogb(largest(i)) - e : 0;
    if (f(i) == 0) continue;
    const int rowExponent = e + f(i);
    for (Index j = 0; j < p; ++j)
      x(i, j) = std::ldexp(coefs(first + i, j), -rowExponent) - std::ldexp(centre(j), -f(i));
  }
}

// The squared Mahalanobis distances outside the subspace of the rows of z
// (whitened), whose coordinates in it are `inside`.
// (the scores through the tall-product kernel, into the caller's buffer:
// Eigen's product and a new matrix per block of 512 rows took a fifth of
// the scoring of new curves)
VectorXd outsideDistances(const WhitenedData& data, const TallProductRight& directions, const MatrixXd& z,
                          const Eigen::Ref<const MatrixXd>& inside, MatrixXd& scores) {
  if (data.outsideDirections.cols() == 0)
    return (z.rowwise().squaredNorm() - inside.rowwise().squaredNorm()).cwiseMax(0.0) /
           data.outsideVariances(0);
  scores.resize(z.rows(), directions.cols());
  tallProduct(z.data(), z.rows(), z.rows(), directions, scores.data(), z.rows());
  return scores.array().square().matrix() * data.outsideVariances.cwiseInverse();
}

}  // namespace

void whitenNewCurves(const Eigen::Ref<const MatrixXd>& coefs, int scaleExponent, int threads,
                     WhitenedData& data) {
  const Index n = coefs.rows();
  const bool withSubspace = data.hasSubspace();
  // the centre in basis coefficients, on the range of W (where factor' sees it)
  const Eigen::RowVectorXd centre = (data.dualFactor * data.centre).transpose();
  const TallProductRight factor(data.factor), subspace(withSubspace ? data.subspace : MatrixXd()),
      outsideDirections(withSubspace ? data.outsideDirections : MatrixXd());
  data.coordinates.resize(n, data.subspaceDim);
  if (withSubspace) data.outside.resize(n);
  Eigen::VectorXi exponents(n);
  const int nbThreads = std::max(1, threads);
  std::vector<MatrixXd> centred(nbThreads), whitened(nbThreads), outsideScores(nbThreads);
  rowblocks::forEachBlock(n, rowblocks::blockRows, threads, [&](Index, Index first, Index m,
                                                                int thread) {
    MatrixXd& x = centred[thread];
    centredBlock(coefs, first, m, scaleExponent, centre, x, exponents.segment(first, m));
    if (!withSubspace) {
      tallProduct(x.data(), m, m, factor, data.coordinates.data() + first, n);
      return;
    }
    MatrixXd& z = whitened[thread];
    z.resize(m, data.rank);
    tallProduct(x.data(), m, m, factor, z.data(), m);
    tallProduct(z.data(), m, m, subspace, data.coordinates.data() + first, n);
    data.outside.segment(first, m) = outsideDistances(data, outsideDirections, z,
                                                      data.coordinates.middleRows(first, m),
                                                      outsideScores[thread]);
  });
  data.rowScale.resize(0);
  data.rowUnscale.resize(0);
  if ((exponents.array() == 0).all()) return;
  data.rowScale = exponents.unaryExpr([](int e) { return std::ldexp(1.0, -e); });
  data.rowUnscale = exponents.unaryExpr([](int e) { return std::ldexp(1.0, e); });
}
