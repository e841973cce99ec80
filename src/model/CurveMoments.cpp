#include "model/CurveMoments.h"

#include "model/ScaleExponent.h"
#include "model/kernels/BlockCrossProduct.h"

#include <algorithm>
#include <cmath>

CurveMoments curveMoments(const Eigen::Ref<const Eigen::MatrixXd>& coefs,
                          const Eigen::MatrixXd& basisProd) {
  CurveMoments out;
  const Eigen::Index n = coefs.rows(), p = coefs.cols();
  if (n == 0 || p == 0) return out;
  const double largest = largestMagnitude(coefs);
  const bool safe = largest > std::ldexp(1.0, -400) && largest < std::ldexp(1.0, 400);
  const double scale = safe || !(largest > 0.0) ? 1.0 : largest;
  const Eigen::RowVectorXd first = coefs.row(0) / scale;
  // One pass: the cross product S of the shifted curves y_i = x_i - first and
  // their sum t give both moments, |y_i|^2_W summing to tr(W S) and
  // |x_i|^2_W to tr(W S) + 2 first' W t + n first' W first.
  constexpr Eigen::Index rowsPerBlock = 512;
  Eigen::MatrixXd block, cross = Eigen::MatrixXd::Zero(p, p);
  Eigen::RowVectorXd total = Eigen::RowVectorXd::Zero(p);
  for (Eigen::Index from = 0; from < n; from += rowsPerBlock) {
    const Eigen::Index rows = std::min(rowsPerBlock, n - from);
    if (scale == 1.0)
      block = coefs.middleRows(from, rows);
    else
      block = coefs.middleRows(from, rows) / scale;
    block.rowwise() -= first;
    addLowerCrossProduct(block.data(), rows, p, block.rows(), cross.data(), p);
    total += block.colwise().sum();
  }
  cross.triangularView<Eigen::StrictlyUpper>() = cross.transpose();
  const double count = static_cast<double>(n);
  const double shifted = (basisProd.cwiseProduct(cross)).sum();
  const Eigen::RowVectorXd mean = total / count;
  const Eigen::RowVectorXd firstW = first * basisProd;
  out.spread = shifted / count - mean.dot(mean * basisProd);
  out.size = shifted / count + 2.0 * firstW.dot(mean) + firstW.dot(first);
  return out;
}
