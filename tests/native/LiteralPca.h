/*
 * Computes a weighted PCA twice over from the same centred curves. The weights are scaled to sum
 * to one and curves of negligible weight are dropped. The l x l matrix of the remaining curves
 * then gives the values, variance shares and scores, and the p x p product S W gives the harmonics
 * with their own full spectrum. Neither matrix is symmetric in general, so both go through the
 * general solver and are sorted by hand.
 */
#ifndef CORVALANE_LITERAL_PCA_H
#define CORVALANE_LITERAL_PCA_H

// The weighted functional PCA written the slow, direct way: the general
// eigen-solver on the l x l curve-space matrix A = G diag(ws), and on S W for
// the harmonics. Oracle for the fast implementation.

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <utility>
#include <vector>

#include "model/mixture/funPca.h"

namespace testsupport {

struct LiteralPcaResult : funPca {
  Eigen::VectorXd harmonicValues;  // all p eigenvalues of S W, decreasing
};

inline LiteralPcaResult literalPca(const Eigen::MatrixXd& coefs, const Eigen::MatrixXd& W, int nbComponents,
                         Eigen::VectorXd w) {
  const int n = coefs.rows(), p = coefs.cols();
  const double s = w.sum();
  if (!(s == 1.0)) w /= s;
  std::vector<int> kept;
  // The cut applies to the scaled weights, which are not rescaled afterwards: once a curve is
  // dropped, ws sums to slightly less than 1.
  for (int i = 0; i < n; ++i)
    if (w(i) > 0.0001) kept.push_back(i);
  const int l = kept.size();
  Eigen::MatrixXd Xs(l, p);
  Eigen::VectorXd ws(l);
  for (int r = 0; r < l; ++r) {
    Xs.row(r) = coefs.row(kept[r]);
    ws(r) = w(kept[r]);
  }
  const Eigen::VectorXd mu = Xs.transpose() * ws;
  const Eigen::MatrixXd Xc = Xs.rowwise() - mu.transpose();
  const Eigen::MatrixXd G = (Xc * W) * Xc.transpose();
  const Eigen::MatrixXd A = G * ws.asDiagonal();
  Eigen::EigenSolver<Eigen::MatrixXd> solver(A, true);
  // A has the same eigenvalues as the symmetric diag(sqrt(ws)) G diag(sqrt(ws)), so they are real
  // and taking the real part loses only rounding.
  const Eigen::VectorXd lambda = solver.eigenvalues().real();
  const Eigen::MatrixXd U = solver.eigenvectors().real();
  const double T = lambda.sum();
  std::vector<std::pair<double, int>> order;
  for (int j = 0; j < l; ++j) order.emplace_back(lambda(j) / T, j);
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  const int c = std::min(nbComponents, l);
  LiteralPcaResult out;
  out.values.resize(c);
  out.varprop.resize(c);
  out.scores = Eigen::MatrixXd::Zero(n, c);
  for (int q = 0; q < c; ++q) {
    out.values(q) = lambda(order[q].second);
    out.varprop(q) = order[q].first;
    // Scores are entries of unit-length eigenvectors, with arbitrary sign; the rows of dropped
    // curves stay zero.
    for (int r = 0; r < l; ++r) out.scores(kept[r], q) = U(r, order[q].second);
  }
  const Eigen::MatrixXd S = Xc.transpose() * ws.asDiagonal() * Xc;
  Eigen::EigenSolver<Eigen::MatrixXd> harmonicSolver(S * W, true);
  const Eigen::VectorXd hv = harmonicSolver.eigenvalues().real();
  const Eigen::MatrixXd HV = harmonicSolver.eigenvectors().real();
  std::vector<std::pair<double, int>> horder;
  for (int j = 0; j < p; ++j) horder.emplace_back(hv(j), j);
  std::sort(horder.begin(), horder.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  const int h = std::min(nbComponents, p);
  out.harmonics.resize(p, h);
  out.harmonicValues.resize(p);
  // All p values are stored, although only the first h directions are.
  for (int q = 0; q < p; ++q) out.harmonicValues(q) = horder[q].first;
  for (int q = 0; q < h; ++q) out.harmonics.col(q) = HV.col(horder[q].second);
  return out;
}

}  // namespace testsupport

#endif
