// Weighted functional PCA of all curves.
//
// The curve-space operator is A = G diag(ws) with G = Xc W Xc', l x l for the
// l kept curves. It is similar to the symmetric D G D (D = diag(ws)^1/2), and
// with W = L L' the non-zero spectrum of D G D = B B' (B = D Xc L) is that of
// the p x p matrix B'B = L' S L, S = Xc' diag(ws) Xc. For an eigenvector y of
// L'SL with eigenvalue > 0, B y is an eigenvector of D G D and D^-1 B y = Xc L y
// one of A. So only p x p eigenproblems are solved and no l x l matrix exists.
// Eigenvectors of A for the eigenvalue 0 are D^-1 z for z orthogonal to the
// range of B; they are completed by Gram-Schmidt when asked for.

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <Eigen/Eigenvalues>

#include "model/Model.h"
#include "model/WeightedPca.h"

using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

const double minWeight = 0.0001;

// Eigenvalues at or below this fraction of the largest are the zero eigenvalue
// of a rank-deficient problem: their curve-space vectors cannot be recovered
// from the p x p problem and are completed instead.
const double nullRelativeTolerance = 1e-12;

// Decreasing order of the key; NaN keys go last, so the order is a strict
// weak ordering even when the total variance is 0.
bool decreasingKey(const std::pair<double, int>& a, const std::pair<double, int>& b) {
  if (std::isnan(a.first)) return false;
  if (std::isnan(b.first)) return true;
  return a.first > b.first;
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

// W = L L' from the eigen-decomposition of the symmetric part of W; tolerates
// a semi-definite W (redundant basis), whose negative rounding is clamped.
MatrixXd gramFactor(const MatrixXd& basisProd) {
  const MatrixXd symmetric = 0.5 * (basisProd + basisProd.transpose());
  Eigen::SelfAdjointEigenSolver<MatrixXd> solver(symmetric);
  const VectorXd roots = solver.eigenvalues().cwiseMax(0.0).cwiseSqrt();
  return solver.eigenvectors() * roots.asDiagonal();
}

// Unit vector of the complement of the columns of basis (orthonormal), from
// the canonical vector that keeps most of its norm; the first that keeps more
// than half is taken at once, so long vectors are not scanned to the end.
VectorXd orthogonalComplementVector(const MatrixXd& basis, int length) {
  VectorXd best = VectorXd::Zero(length);
  double bestNorm = 0.0;
  for (int candidate = 0; candidate < length; ++candidate) {
    VectorXd v = VectorXd::Zero(length);
    v(candidate) = 1.0;
    for (int pass = 0; pass < 2; ++pass) v -= basis * (basis.transpose() * v);
    const double norm = v.norm();
    if (norm > bestNorm) {
      bestNorm = norm;
      best = v;
      if (norm > 0.5) break;
    }
  }
  return bestNorm > 1e-8 ? VectorXd(best / bestNorm) : VectorXd::Zero(length);
}

}  // namespace

PcaAnalysis analyseWeightedPca(const MatrixXd& coefs, const MatrixXd& basisProd, int nbComponents,
                               VectorXd& weights, ModelScratch& scratch) {
  const int n = static_cast<int>(coefs.rows());
  const int p = static_cast<int>(coefs.cols());
  PcaAnalysis a;
  a.nbCurves = n;

  const double total = weights.sum();
  if (!(total == 1.0)) weights /= total;

  a.kept = keptCurves(weights);
  const std::vector<int>& kept = a.kept;
  const int l = static_cast<int>(kept.size());

  // Kept rows, then their weighted mean (unrenormalised weights), then rows
  // sqrt(ws_r) (x_r - mu) in place: S = Xw' Xw and B = Xw L.
  VectorXd keptWeights(l);
  for (int r = 0; r < l; ++r) keptWeights(r) = weights(kept[r]);
  const VectorXd rootWeights = keptWeights.cwiseSqrt();
  a.inverseRootWeights = rootWeights.cwiseInverse();
  auto centred = scratchMatrix(scratch.pcaCentred, l, p);
  if (l == n) {
    centred = coefs;
  } else {
    for (int j = 0; j < p; ++j)
      for (int r = 0; r < l; ++r) centred(r, j) = coefs(kept[r], j);
  }
  a.covariance = MatrixXd::Zero(p, p);
  if (l > 0) {  // with no curve kept S is 0 (and Eigen's products want storage)
    const VectorXd mu = centred.transpose() * keptWeights;
    for (int j = 0; j < p; ++j)
      centred.col(j) = (centred.col(j).array() - mu(j)) * rootWeights.array();
    a.covariance.selfadjointView<Eigen::Lower>().rankUpdate(centred.transpose());
    a.covariance = a.covariance.selfadjointView<Eigen::Lower>();
  }

  a.factor = gramFactor(basisProd);
  MatrixXd reduced = a.factor.transpose() * a.covariance * a.factor;
  reduced = 0.5 * (reduced + reduced.transpose()).eval();
  Eigen::SelfAdjointEigenSolver<MatrixXd> solver(reduced);
  a.reducedValues = solver.eigenvalues();
  a.reducedVectors = solver.eigenvectors();
  const VectorXd& lambda = a.reducedValues;
  const double traceA = reduced.trace();

  // The l eigenvalues of A: the largest min(l, p) of the p x p problem, then
  // zeros for l > p (only as many as could be kept).
  std::vector<double> candidateValue;
  std::vector<int> candidateVector;
  for (int j = p - 1; j >= 0 && p - 1 - j < l; --j) {
    candidateValue.push_back(lambda(j));
    candidateVector.push_back(j);
  }
  const int nbZeros = std::min(std::max(l - p, 0), std::max(nbComponents, 0));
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
  return a;
}

void weightedPcaScores(const PcaAnalysis& a, int nbColumns, ModelScratch& scratch,
                       MatrixXd& scores) {
  const int n = a.nbCurves;
  const int l = static_cast<int>(a.kept.size());
  const int p = static_cast<int>(a.factor.rows());
  const int c = std::max(0, std::min(nbColumns, static_cast<int>(a.values.size())));
  if (c == 0) {
    scores = MatrixXd::Zero(n, 0);
    return;
  }
  const auto centred = scratchMatrix(scratch.pcaCentred, l, p);

  // Components with a recoverable eigenvalue: u = D^-1 B y = Xc L y, one
  // product for all of them.
  const double largest = p > 0 ? a.reducedValues(p - 1) : 0.0;
  auto recoverable = [&](int j) {
    return j >= 0 && largest > 0.0 && a.reducedValues(j) > nullRelativeTolerance * largest;
  };
  MatrixXd directions(p, c);
  std::vector<int> slot(c, -1);
  int nbDirections = 0;
  for (int q = 0; q < c; ++q)
    if (recoverable(a.component[q])) {
      directions.col(nbDirections) = a.factor * a.reducedVectors.col(a.component[q]);
      slot[q] = nbDirections++;
    }

  // Recoverable components normally lead; then they are computed in place.
  auto keptScores = scratchMatrix(scratch.pcaScores, l, c);
  auto leading = keptScores.leftCols(nbDirections);
  leading.noalias() = centred * directions.leftCols(nbDirections);
  leading = a.inverseRootWeights.asDiagonal() * leading;
  bool inPlace = true;
  for (int q = 0; q < nbDirections; ++q) inPlace = inPlace && slot[q] == q;
  if (!inPlace) {
    const MatrixXd recovered = leading;
    for (int q = 0; q < c; ++q)
      if (slot[q] >= 0) keptScores.col(q) = recovered.col(slot[q]);
  }

  std::vector<int> nullComponents;
  for (int q = 0; q < c; ++q) {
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

  // Zero-eigenvalue components: D^-1 z for z orthonormal to the range of B,
  // which the z = B y of every recoverable eigenvalue span.
  if (!nullComponents.empty()) {
    std::vector<int> allRecoverable;
    for (int j = 0; j < p; ++j)
      if (recoverable(j)) allRecoverable.push_back(j);
    MatrixXd basis(l, allRecoverable.size() + nullComponents.size());
    int basisSize = 0;
    if (!allRecoverable.empty()) {
      MatrixXd allDirections(p, allRecoverable.size());
      for (size_t q = 0; q < allRecoverable.size(); ++q)
        allDirections.col(q) = a.factor * a.reducedVectors.col(allRecoverable[q]);
      const MatrixXd rangeVectors = centred * allDirections;
      for (size_t q = 0; q < allRecoverable.size(); ++q) {
        const double norm = rangeVectors.col(q).norm();
        if (norm > 0.0 && std::isfinite(norm)) basis.col(basisSize++) = rangeVectors.col(q) / norm;
      }
    }
    for (int q : nullComponents) {
      basis.col(basisSize) = orthogonalComplementVector(basis.leftCols(basisSize), l);
      auto u = keptScores.col(q);
      u = basis.col(basisSize++).cwiseProduct(a.inverseRootWeights);
      const double norm = u.norm();
      if (norm > 0.0) u *= 1.0 / norm;
    }
  }

  if (l == n) {
    scores = keptScores;
  } else {
    scores = MatrixXd::Zero(n, c);
    for (int q = 0; q < c; ++q)
      for (int r = 0; r < l; ++r) scores(a.kept[r], q) = keptScores(r, q);
  }
}

MatrixXd weightedPcaHarmonics(const PcaAnalysis& a, const MatrixXd& basisProd, int nbComponents) {
  const int p = static_cast<int>(basisProd.rows());
  Eigen::EigenSolver<MatrixXd> general(a.covariance * basisProd, true);
  const VectorXd harmonicValues = general.eigenvalues().real();
  const MatrixXd harmonicVectors = general.eigenvectors().real();
  std::vector<std::pair<double, int>> order;
  for (int j = 0; j < p; ++j) order.emplace_back(harmonicValues(j), j);
  std::stable_sort(order.begin(), order.end(), decreasingKey);
  const int h = std::max(0, std::min(nbComponents, p));
  MatrixXd harmonics(p, h);
  for (int q = 0; q < h; ++q) harmonics.col(q) = harmonicVectors.col(order[q].second);
  return harmonics;
}

namespace {
// Values, proportions and every score column into pca, once all is computed.
void storeComponents(const PcaAnalysis& analysis, ModelScratch& scratch, funPca& pca) {
  MatrixXd scores;
  weightedPcaScores(analysis, static_cast<int>(analysis.values.size()), scratch, scores);
  pca.values = analysis.values;
  pca.varprop = analysis.varprop;
  pca.scores = std::move(scores);
}
}  // namespace

void Model::computePca(int nbComponents, VectorXd weights) {
  const PcaAnalysis analysis = analyseWeightedPca(coefs, basisProd, nbComponents, weights, scratch);
  storeComponents(analysis, scratch, pca);
}

void Model::computePcaWithHarmonics(int nbComponents, VectorXd weights) {
  const PcaAnalysis analysis = analyseWeightedPca(coefs, basisProd, nbComponents, weights, scratch);
  storeComponents(analysis, scratch, pca);
  pca.harmonics = weightedPcaHarmonics(analysis, basisProd, nbComponents);
}
