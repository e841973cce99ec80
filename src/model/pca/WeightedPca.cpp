// Weighted functional PCA of all curves.
//
// The curve-space operator is A = G diag(ws) with G = Xc W Xc', l x l for the
// l kept curves. It is similar to the symmetric D G D (D = diag(ws)^1/2), and
// with W = L L' the non-zero spectrum of D G D = B B' (B = D Xc L) is that of
// the p x p matrix B'B = L' S L, S = Xc' diag(ws) Xc. For an eigenvector y of
// L'SL with eigenvalue > 0, B y is an eigenvector of D G D and D^-1 B y = Xc L y
// one of A. So for l >= p only p x p eigenproblems are solved and no l x l
// matrix exists. Eigenvectors of A for the eigenvalue 0 are D^-1 z for z
// orthogonal to the range of B; they are completed from one Householder QR of
// that range when asked for. For l < p the l x l D G D = B B' is the smaller
// problem and is solved instead: its eigenvectors z give D^-1 z directly, the
// null ones included.

#include "model/pca/WeightedPca.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Eigenvalues>
#include <Eigen/QR>

#include "model/pca/GramMatrix.h"
#include "model/pca/RankTolerance.h"

using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

const double minWeight = 0.0001;

// Eigenvalues within the rank tolerance are the zero eigenvalue of a
// rank-deficient problem: their curve-space vectors cannot be recovered from
// the p x p problem and are completed instead.

// A view of `storage` as a rows x cols matrix, growing the storage if needed.
Eigen::Map<MatrixXd> storageView(VectorXd& storage, Eigen::Index rows, Eigen::Index cols) {
  if (storage.size() < rows * cols) storage.resize(rows * cols);
  return Eigen::Map<MatrixXd>(storage.data(), rows, cols);
}

// Decreasing order of the key; NaN keys go last, so the order is a strict
// weak ordering even when the total variance is 0.
bool decreasingKey(const std::pair<double, int>& a, const std::pair<double, int>& b) {
  if (std::isnan(a.first)) return false;
  if (std::isnan(b.first)) return true;
  return a.first > b.first;
}

// A failed decomposition leaves eigenvectors that depend on earlier heap
// content; it is an error, not a result.
template <class Solver>
void requireConverged(const Solver& solver, const char* what) {
  if (solver.info() != Eigen::Success)
    throw std::runtime_error(std::string("the eigen-decomposition of ") + what +
                             " did not converge (coefficients or Gram matrix of extreme size?)");
}

// Eigenvalue j of the problem solved is not the zero of a rank deficiency, so
// its curve-space vector follows from the reduced eigenvector.
bool recoverable(const PcaAnalysis& a, int j) {
  const Eigen::Index size = a.reducedValues.size();
  const double largest = size > 0 ? a.reducedValues(size - 1) : 0.0;
  return j >= 0 && largest > 0.0 && aboveRankTolerance(a.reducedValues(j), largest);
}

// Unit norm where the norm is a positive finite number; other columns stay.
void normaliseIfFinite(Eigen::Ref<VectorXd> u) {
  const double norm = u.norm();
  if (norm > 0.0 && std::isfinite(norm)) u *= 1.0 / norm;
}

// ---- The analysis ----

// Weights summing to 1. Finite weights whose sum overflows are scaled by the
// largest first.
void normaliseWeights(VectorXd& weights) {
  double total = weights.sum();
  if (total == 1.0) return;
  const double largest = weights.size() > 0 ? weights.maxCoeff() : 0.0;
  if (std::isinf(total) && std::isfinite(largest) && largest > 0.0) {
    weights /= largest;
    total = weights.sum();
  }
  weights /= total;
}

// Curves kept by the analysis: normalised weight above minWeight; when none
// passes (many equally weighted curves), every curve of positive weight.
std::vector<int> keptCurves(const VectorXd& w) {
  std::vector<int> kept;
  for (int i = 0; i < w.size(); ++i)
    if (w(i) > minWeight) kept.push_back(i);
  if (kept.empty())
    for (int i = 0; i < w.size(); ++i)
      if (w(i) > 0.0 && std::isfinite(w(i))) kept.push_back(i);
  return kept;
}

// Kept rows, then their weighted mean (unrenormalised weights), then rows
// sqrt(ws_r) (x_r - mu) in place, in the workspace.
CentredRows centreKeptRows(const Eigen::Ref<const MatrixXd>& coefs, const std::vector<int>& kept,
                           const VectorXd& keptWeights, const VectorXd& rootWeights,
                           PcaWorkspace& workspace) {
  const int n = static_cast<int>(coefs.rows());
  const int p = static_cast<int>(coefs.cols());
  const int l = static_cast<int>(kept.size());
  auto centred = storageView(workspace.centredStorage, l, p);
  if (l == n) {
    centred = coefs;
  } else {
    for (int j = 0; j < p; ++j)
      for (int r = 0; r < l; ++r) centred(r, j) = coefs(kept[r], j);
  }
  if (l > 0) {  // with no curve kept S is 0 (and Eigen's products want storage)
    const VectorXd mu = centred.transpose() * keptWeights;
    for (int j = 0; j < p; ++j)
      centred.col(j) = (centred.col(j).array() - mu(j)) * rootWeights.array();
  }
  return CentredRows(centred.data(), l, p);
}

// W = L L' from the eigen-decomposition of the symmetric part of W; tolerates
// a semi-definite W (redundant basis), whose negative rounding is clamped.
// Kept in the workspace for as long as W stays the same, so a fit factors it once.
const MatrixXd& gramFactor(const MatrixXd& basisProd, PcaWorkspace& workspace) {
  const bool cached = workspace.gramSource.rows() == basisProd.rows() &&
                      workspace.gramSource.cols() == basisProd.cols() &&
                      workspace.gramSource == basisProd;
  if (cached) return workspace.gramFactor;
  const GramEigen gram = decomposeGram(basisProd);
  const VectorXd roots = gram.values.cwiseMax(0.0).cwiseSqrt();
  workspace.gramFactor = gram.vectors * roots.asDiagonal();
  workspace.gramSource = basisProd;
  return workspace.gramFactor;
}

// The symmetric problem to solve: D G D = Xw W Xw' (l x l) in curve space,
// else L' S L (p x p), which also stores S and L in the analysis.
MatrixXd reducedProblem(PcaAnalysis& a, const MatrixXd& basisProd, PcaWorkspace& workspace) {
  const CentredRows& centred = a.centred;
  MatrixXd reduced;
  if (a.curveSpace) {
    const MatrixXd weighted = centred * basisProd;
    reduced.noalias() = weighted * centred.transpose();
  } else {
    const int p = a.nbBasis;
    a.covariance = MatrixXd::Zero(p, p);
    if (centred.rows() > 0) {
      a.covariance.selfadjointView<Eigen::Lower>().rankUpdate(centred.transpose());
      a.covariance = a.covariance.selfadjointView<Eigen::Lower>();
    }
    a.factor = gramFactor(basisProd, workspace);
    reduced = a.factor.transpose() * a.covariance * a.factor;
  }
  reduced = 0.5 * (reduced + reduced.transpose()).eval();
  if (!reduced.allFinite())
    throw std::runtime_error(
        "the weighted PCA overflowed: the curves' coefficients or the Gram matrix are too large");
  return reduced;
}

// The l eigenvalues of A: the largest min(l, size) of the problem solved,
// then zeros for l > p (only as many as could be kept); the first
// nbComponents of them by decreasing share of the trace.
void chooseComponents(PcaAnalysis& a, double traceA, int nbComponents) {
  const VectorXd& lambda = a.reducedValues;
  const int size = static_cast<int>(lambda.size());  // p, or l in curve space
  const int l = static_cast<int>(a.kept.size());
  std::vector<double> candidateValue;
  std::vector<int> candidateVector;
  for (int j = size - 1; j >= 0 && size - 1 - j < l; --j) {
    candidateValue.push_back(lambda(j));
    candidateVector.push_back(j);
  }
  const int nbZeros = std::min(std::max(l - size, 0), std::max(nbComponents, 0));
  for (int z = 0; z < nbZeros; ++z) {
    candidateValue.push_back(0.0);
    candidateVector.push_back(-1);
  }
  std::vector<std::pair<double, int>> order;  // (proportion, candidate)
  for (int q = 0; q < static_cast<int>(candidateValue.size()); ++q)
    order.emplace_back(candidateValue[q] / traceA, q);
  std::stable_sort(order.begin(), order.end(), decreasingKey);

  const int c = std::max(0, std::min(nbComponents, l));
  a.values.resize(c);
  a.varprop.resize(c);
  a.component.resize(c);
  for (int q = 0; q < c; ++q) {
    a.values(q) = candidateValue[order[q].second];
    a.varprop(q) = order[q].first;
    a.component[q] = candidateVector[order[q].second];
  }
}

// ---- The scores ----

// Orthonormal columns spanning the orthogonal complement of the columns of
// `range` (length x r), as many as `count` (zero columns beyond the
// complement's dimension): the trailing columns of Q of one pivoted
// Householder QR of `range`, formed by applying Q to canonical vectors only.
MatrixXd orthogonalComplement(const MatrixXd& range, int count) {
  const Eigen::Index length = range.rows();
  MatrixXd out = MatrixXd::Zero(length, count);
  Eigen::Index rank = 0;
  Eigen::ColPivHouseholderQR<MatrixXd> qr;
  if (range.cols() > 0) {
    qr.compute(range);
    rank = qr.rank();
  }
  const Eigen::Index available = std::min<Eigen::Index>(count, length - rank);
  if (available <= 0) return out;
  for (Eigen::Index q = 0; q < available; ++q) out(rank + q, q) = 1.0;
  if (range.cols() > 0) out.leftCols(available).applyOnTheLeft(qr.householderQ());
  return out;
}

// u = D^-1 z for the eigenvectors z of D G D, unit-normed.
void curveSpaceScores(const PcaAnalysis& a, Eigen::Map<MatrixXd>& keptScores) {
  for (int q = 0; q < keptScores.cols(); ++q) {
    auto u = keptScores.col(q);
    u = a.reducedVectors.col(a.component[q]).cwiseProduct(a.inverseRootWeights);
    normaliseIfFinite(u);
  }
}

// Components with a recoverable eigenvalue: u = D^-1 B y = Xc L y, one
// product for all of them, unnormalised. Returns per component its column
// among them, -1 for the others.
std::vector<int> recoveredScores(const PcaAnalysis& a, Eigen::Map<MatrixXd>& keptScores) {
  const int p = a.nbBasis;
  const int c = static_cast<int>(keptScores.cols());
  MatrixXd directions(p, c);
  std::vector<int> slot(c, -1);
  int nbDirections = 0;
  for (int q = 0; q < c; ++q)
    if (recoverable(a, a.component[q])) {
      directions.col(nbDirections) = a.factor * a.reducedVectors.col(a.component[q]);
      slot[q] = nbDirections++;
    }

  // Recoverable components normally lead; then they are computed in place.
  auto leading = keptScores.leftCols(nbDirections);
  leading.noalias() = a.centred * directions.leftCols(nbDirections);
  leading = a.inverseRootWeights.asDiagonal() * leading;
  bool inPlace = true;
  for (int q = 0; q < nbDirections; ++q) inPlace = inPlace && slot[q] == q;
  if (!inPlace) {
    const MatrixXd recovered = leading;
    for (int q = 0; q < c; ++q)
      if (slot[q] >= 0) keptScores.col(q) = recovered.col(slot[q]);
  }
  return slot;
}

// Zero-eigenvalue components: D^-1 z for z orthonormal to the range of B,
// which the z = B y of every recoverable eigenvalue span.
void completeNullScores(const PcaAnalysis& a, const std::vector<int>& nullComponents,
                        Eigen::Map<MatrixXd>& keptScores) {
  const int p = a.nbBasis;
  std::vector<int> allRecoverable;
  for (int j = 0; j < p; ++j)
    if (recoverable(a, j)) allRecoverable.push_back(j);
  MatrixXd range(a.centred.rows(), allRecoverable.size());
  int rangeSize = 0;
  if (!allRecoverable.empty()) {
    MatrixXd allDirections(p, allRecoverable.size());
    for (size_t q = 0; q < allRecoverable.size(); ++q)
      allDirections.col(q) = a.factor * a.reducedVectors.col(allRecoverable[q]);
    const MatrixXd rangeVectors = a.centred * allDirections;
    for (size_t q = 0; q < allRecoverable.size(); ++q) {
      const double norm = rangeVectors.col(q).norm();
      if (norm > 0.0 && std::isfinite(norm)) range.col(rangeSize++) = rangeVectors.col(q) / norm;
    }
  }
  const MatrixXd complement =
      orthogonalComplement(range.leftCols(rangeSize), static_cast<int>(nullComponents.size()));
  for (size_t z = 0; z < nullComponents.size(); ++z) {
    auto u = keptScores.col(nullComponents[z]);
    u = complement.col(z).cwiseProduct(a.inverseRootWeights);
    const double norm = u.norm();
    if (norm > 0.0) u *= 1.0 / norm;
  }
}

// The p x p route: recovered components unit-normed, the others completed.
void basisSpaceScores(const PcaAnalysis& a, Eigen::Map<MatrixXd>& keptScores) {
  const std::vector<int> slot = recoveredScores(a, keptScores);
  std::vector<int> nullComponents;
  for (int q = 0; q < keptScores.cols(); ++q) {
    if (slot[q] >= 0) {
      auto u = keptScores.col(q);
      const double norm = u.norm();
      if (norm > 0.0 && std::isfinite(norm)) {
        u *= 1.0 / norm;
        continue;
      }
    }
    nullComponents.push_back(q);
  }
  if (!nullComponents.empty()) completeNullScores(a, nullComponents, keptScores);
}

// The kept curves' rows in place among all n, zero rows for the others.
void placeKeptRows(const PcaAnalysis& a, const Eigen::Map<MatrixXd>& keptScores,
                   MatrixXd& scores) {
  const int n = a.nbCurves;
  const int l = static_cast<int>(a.kept.size());
  if (l == n) {
    scores = keptScores;
    return;
  }
  scores = MatrixXd::Zero(n, keptScores.cols());
  for (int q = 0; q < keptScores.cols(); ++q)
    for (int r = 0; r < l; ++r) scores(a.kept[r], q) = keptScores(r, q);
}

// ---- The harmonics ----

// The h harmonics, by decreasing eigenvalue: harmonic(j) unit-normed for each
// recoverable eigenvalue j of the problem solved, then, if fewer, an
// orthonormal basis of the null space of Xw W, the eigenvectors of S W for
// 0: the orthogonal complement of the range of rowSpace(), which spans the
// range of (Xw W)'.
template <class Harmonic, class RowSpace>
MatrixXd harmonicsOf(const PcaAnalysis& a, int h, Harmonic harmonic, RowSpace rowSpace) {
  const int size = static_cast<int>(a.reducedValues.size());
  MatrixXd harmonics(a.nbBasis, h);
  int filled = 0;
  for (int j = size - 1, tried = 0; j >= 0 && tried < h; --j) {
    if (!recoverable(a, j)) continue;
    ++tried;
    auto beta = harmonics.col(filled);
    beta.noalias() = harmonic(j);
    const double norm = beta.norm();
    if (!(norm > 0.0 && std::isfinite(norm))) continue;
    beta *= 1.0 / norm;
    ++filled;
  }
  if (filled < h) harmonics.rightCols(h - filled) = orthogonalComplement(rowSpace(), h - filled);
  return harmonics;
}

// From the l x l problem: beta = Xw' z for each eigenvector z of D G D with a
// recoverable eigenvalue (S W beta = Xw' (D G D) z); the null space of Xw W
// from a QR of its transpose.
MatrixXd curveSpaceHarmonics(const PcaAnalysis& a, const MatrixXd& basisProd, int h) {
  return harmonicsOf(
      a, h, [&](int j) -> VectorXd { return a.centred.transpose() * a.reducedVectors.col(j); },
      [&]() -> MatrixXd { return basisProd.transpose() * a.centred.transpose(); });
}

// From the p x p problem. With W = L L', S W = L^-T (L' S L) L' is similar to
// the symmetric L' S L the analysis solved, so no general eigenproblem is
// needed: for its eigenvector y with eigenvalue lambda > 0, S W (S L y) =
// S L (L' S L) y = lambda S L y, and S L y (= lambda L^-T y) needs no inverse
// of a possibly singular W. The null space of Xw W is that of W S W (p x p).
MatrixXd basisSpaceHarmonics(const PcaAnalysis& a, const MatrixXd& basisProd, int h) {
  return harmonicsOf(
      a, h, [&](int j) -> VectorXd { return a.covariance * (a.factor * a.reducedVectors.col(j)); },
      [&]() -> MatrixXd { return basisProd * a.covariance * basisProd; });
}

}  // namespace

PcaAnalysis analyseWeightedPca(const Eigen::Ref<const MatrixXd>& coefs, const MatrixXd& basisProd, int nbComponents,
                               VectorXd& weights, PcaWorkspace& workspace) {
  normaliseWeights(weights);
  std::vector<int> kept = keptCurves(weights);
  const int l = static_cast<int>(kept.size());
  VectorXd keptWeights(l);
  for (int r = 0; r < l; ++r) keptWeights(r) = weights(kept[r]);
  const VectorXd rootWeights = keptWeights.cwiseSqrt();

  PcaAnalysis a(centreKeptRows(coefs, kept, keptWeights, rootWeights, workspace));
  a.nbCurves = static_cast<int>(coefs.rows());
  a.nbBasis = static_cast<int>(coefs.cols());
  a.curveSpace = l > 0 && l < a.nbBasis;
  a.kept = std::move(kept);
  a.inverseRootWeights = rootWeights.cwiseInverse();

  const MatrixXd reduced = reducedProblem(a, basisProd, workspace);
  Eigen::SelfAdjointEigenSolver<MatrixXd> solver(reduced);
  requireConverged(solver, "the PCA problem");
  a.reducedValues = solver.eigenvalues();
  a.reducedVectors = solver.eigenvectors();
  chooseComponents(a, reduced.trace(), nbComponents);
  return a;
}

void weightedPcaScores(const PcaAnalysis& a, int nbColumns, PcaWorkspace& workspace,
                       MatrixXd& scores) {
  const int c = std::max(0, std::min(nbColumns, static_cast<int>(a.values.size())));
  if (c == 0) {
    scores = MatrixXd::Zero(a.nbCurves, 0);
    return;
  }
  auto keptScores = storageView(workspace.scoreStorage, static_cast<Eigen::Index>(a.kept.size()), c);
  if (a.curveSpace)
    curveSpaceScores(a, keptScores);
  else
    basisSpaceScores(a, keptScores);
  placeKeptRows(a, keptScores, scores);
}

MatrixXd weightedPcaHarmonics(const PcaAnalysis& a, const MatrixXd& basisProd, int nbComponents) {
  const int h = std::max(0, std::min(nbComponents, a.nbBasis));
  if (a.curveSpace) return curveSpaceHarmonics(a, basisProd, h);
  return basisSpaceHarmonics(a, basisProd, h);
}
