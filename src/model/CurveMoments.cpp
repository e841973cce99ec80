#include "model/CurveMoments.h"

#include <algorithm>
#include <cmath>

CurveMoments curveMoments(const Eigen::Ref<const Eigen::MatrixXd>& coefs,
                          const Eigen::MatrixXd& basisProd) {
  CurveMoments out;
  const Eigen::Index n = coefs.rows(), p = coefs.cols();
  if (n == 0 || p == 0) return out;
  const double largest = coefs.cwiseAbs().maxCoeff();
  const bool safe = largest > std::ldexp(1.0, -400) && largest < std::ldexp(1.0, 400);
  const double scale = safe || !(largest > 0.0) ? 1.0 : largest;
  const Eigen::RowVectorXd first = coefs.row(0) / scale;
  constexpr Eigen::Index rowsPerBlock = 512;
  Eigen::MatrixXd block, product;
  Eigen::RowVectorXd total = Eigen::RowVectorXd::Zero(p);
  double squares = 0.0, shifted = 0.0;
  for (Eigen::Index from = 0; from < n; from += rowsPerBlock) {
    const Eigen::Index rows = std::min(rowsPerBlock, n - from);
    block = coefs.middleRows(from, rows) / scale;
    product.noalias() = block * basisProd;
    squares += product.cwiseProduct(block).sum();
    block.rowwise() -= first;
    product.noalias() = block * basisProd;
    shifted += product.cwiseProduct(block).sum();
    total += block.colwise().sum();
  }
  const Eigen::RowVectorXd mean = total / static_cast<double>(n);
  out.spread = shifted / static_cast<double>(n) - mean.dot(mean * basisProd);
  out.size = squares / static_cast<double>(n);
  return out;
}
