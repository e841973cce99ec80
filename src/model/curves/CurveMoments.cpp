#include "model/curves/CurveMoments.h"

#include "model/curves/ScaleExponent.h"
#include "model/kernels/BlockCrossProduct.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The moments at the scale 1 / scale, in one pass over the curves: the
// cross product S of the shifted curves y_i = x_i - first and their sum t
// give both, |y_i|^2_W summing to tr(W S) and |x_i|^2_W to
// tr(W S) + 2 first' W t + n first' W first. `largest` is the largest
// magnitude of the curves, found on the way, and the curves are counted by
// scale into `counts` when it is given.
CurveMoments scaledMoments(const Eigen::Ref<const Eigen::MatrixXd>& coefs,
                           const Eigen::MatrixXd& basisProd, double scale, double& largest,
                           Eigen::VectorXi* counts) {
  const Eigen::Index n = coefs.rows(), p = coefs.cols();
  const Eigen::RowVectorXd first = coefs.row(0) / scale;
  constexpr Eigen::Index rowsPerBlock = 512;
  Eigen::MatrixXd block, cross = Eigen::MatrixXd::Zero(p, p);
  Eigen::RowVectorXd total = Eigen::RowVectorXd::Zero(p);
  largest = 0.0;
  for (Eigen::Index from = 0; from < n; from += rowsPerBlock) {
    const Eigen::Index rows = std::min(rowsPerBlock, n - from);
    block = coefs.middleRows(from, rows);
    largest = std::max(largest, largestMagnitude(block));
    if (counts != nullptr) addRowExponentCounts(block, *counts);
    if (scale != 1.0) block /= scale;
    block.rowwise() -= first;
    addLowerCrossProduct(block.data(), rows, p, block.rows(), cross.data(), p);
    total += block.colwise().sum();
  }
  cross.triangularView<Eigen::StrictlyUpper>() = cross.transpose();
  const double count = static_cast<double>(n);
  const double shifted = (basisProd.cwiseProduct(cross)).sum();
  const Eigen::RowVectorXd mean = total / count;
  const Eigen::RowVectorXd firstW = first * basisProd;
  CurveMoments out;
  out.spread = shifted / count - mean.dot(mean * basisProd);
  out.size = shifted / count + 2.0 * firstW.dot(mean) + firstW.dot(first);
  return out;
}

}  // namespace

CurveMoments curveMoments(const Eigen::Ref<const Eigen::MatrixXd>& coefs,
                          const Eigen::MatrixXd& basisProd) {
  if (coefs.rows() == 0 || coefs.cols() == 0) return CurveMoments();
  // Curves of ordinary size take one pass; others a second at their scale.
  double largest = 0.0;
  Eigen::VectorXi counts = Eigen::VectorXi::Zero(nbExponents);
  CurveMoments plain = scaledMoments(coefs, basisProd, 1.0, largest, &counts);
  plain.scaleCounts = std::move(counts);
  const bool safe = largest > std::ldexp(1.0, -400) && largest < std::ldexp(1.0, 400);
  if (safe || !(largest > 0.0)) return plain;
  CurveMoments scaled = scaledMoments(coefs, basisProd, largest, largest, nullptr);
  scaled.scaleCounts = std::move(plain.scaleCounts);
  return scaled;
}
