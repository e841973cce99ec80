/*
 * Measures how far the largest entry lies from ordinary size, as a power of two, and scales
 * matrices and vectors by such powers.
 */
#include "model/ScaleExponent.h"

#include <cmath>

int powerOfTwoExponent(const Eigen::Ref<const Eigen::MatrixXd>& x) {
  if (x.size() == 0) return 0;
  const double largest = x.cwiseAbs().maxCoeff();
  // Written as a negation so that a NaN maximum returns 0 too.
  if (!(largest > 0.0) || !std::isfinite(largest)) return 0;
  const int e = std::ilogb(largest);
  if (e >= -minSafeLog2 && e <= maxSafeLog2) return 0;
  return e;
}

Eigen::MatrixXd timesPowerOfTwo(const Eigen::MatrixXd& x, int e) {
  return x.unaryExpr([e](double v) { return std::ldexp(v, e); });
}

Eigen::VectorXd timesPowerOfTwo(const Eigen::VectorXd& x, int e) {
  return x.unaryExpr([e](double v) { return std::ldexp(v, e); });
}
