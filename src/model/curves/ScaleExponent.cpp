/*
 * Measures the magnitude of coefficients and rescales them by powers of two. The exponent comes
 * from the largest entry over the processes, so that their shares can be scaled alike; its
 * negative, passed to timesPowerOfTwo, brings the data near 1.
 */
#include "model/curves/ScaleExponent.h"

#include <algorithm>
#include <cmath>

double largestMagnitude(const Eigen::Ref<const Eigen::MatrixXd>& x) {
  double m0 = 0.0, m1 = 0.0, m2 = 0.0, m3 = 0.0;
  const Eigen::Index n = x.rows();
  for (Eigen::Index j = 0; j < x.cols(); ++j) {
    const double* column = x.col(j).data();
    Eigen::Index i = 0;
    for (; i + 4 <= n; i += 4) {
      // With the running maximum as its first argument, std::max keeps it when the entry is NaN.
      m0 = std::max(m0, std::abs(column[i]));
      m1 = std::max(m1, std::abs(column[i + 1]));
      m2 = std::max(m2, std::abs(column[i + 2]));
      m3 = std::max(m3, std::abs(column[i + 3]));
    }
    for (; i < n; ++i) m0 = std::max(m0, std::abs(column[i]));
  }
  return std::max(std::max(m0, m1), std::max(m2, m3));
}

int powerOfTwoExponent(const Eigen::Ref<const Eigen::MatrixXd>& x, Reducer& reducer) {
  // An empty share still joins the reduction, with a 0 that cannot raise the maximum.
  const double largest = largestOverProcesses(reducer, x.size() > 0 ? largestMagnitude(x) : 0.0);
  if (!(largest > 0.0) || !std::isfinite(largest)) return 0;
  const int e = std::ilogb(largest);
  // A largest entry of 3 * 2^300 has e = 301 and returns it; one of 2^256 still returns 0.
  if (e >= -minSafeLog2 && e <= maxSafeLog2) return 0;
  return e;
}

Eigen::MatrixXd timesPowerOfTwo(const Eigen::MatrixXd& x, int e) {
  return x.unaryExpr([e](double v) { return std::ldexp(v, e); });
}

Eigen::VectorXd timesPowerOfTwo(const Eigen::VectorXd& x, int e) {
  return x.unaryExpr([e](double v) { return std::ldexp(v, e); });
}

void addRowExponentCounts(const Eigen::Ref<const Eigen::MatrixXd>& x, Eigen::Ref<Eigen::VectorXi> counts) {
  // blocks of rows, each column's segment read in order
  constexpr Eigen::Index rowsPerBlock = 512;
  Eigen::ArrayXd largest(rowsPerBlock);
  for (Eigen::Index from = 0; from < x.rows(); from += rowsPerBlock) {
    const Eigen::Index m = std::min(rowsPerBlock, x.rows() - from);
    largest.head(m).setZero();
    for (Eigen::Index j = 0; j < x.cols(); ++j)
      largest.head(m) = largest.head(m).max(x.col(j).segment(from, m).array().abs());
    // Exponent -1074 falls in slot 0, and a largest entry of 1.0 in slot 1074.
    for (Eigen::Index i = 0; i < m; ++i)
      if (largest(i) > 0.0 && std::isfinite(largest(i))) ++counts(std::ilogb(largest(i)) - smallestExponent);
  }
}
