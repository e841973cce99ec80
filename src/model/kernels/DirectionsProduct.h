#ifndef CORVALANE_DIRECTIONSPRODUCT_H
#define CORVALANE_DIRECTIONSPRODUCT_H

// The projection E-step's product of a block of coordinates by every
// cluster's directions side by side, z Q (z hundreds of rows by r <= a few
// dozen columns). Eigen's own product where the processor has no AVX2 and
// FMA: a kernel on the compiler's vectors gains nothing over it. With them,
// a kernel that keeps a tile of the result in registers over the whole depth
// takes half of Eigen's time per block (bench/block-kernels.R), as Eigen is
// compiled for the package's portable flags; with AVX-512, the same on 8
// lanes. They differ in rounding only.

#include <Eigen/Core>
#include <vector>

#include "model/kernels/VectorKernel.h"

// The right operand Q, r x q, with, for the AVX2 kernel, every entry
// repeated across the 4 lanes of a vector: the kernel's inner loop loads it
// rather than broadcast it. The AVX-512 kernel broadcasts from Q itself.
class TallProductRight {
public:
  // wide false: Eigen's product even where the processor runs a kernel.
  explicit TallProductRight(const Eigen::MatrixXd& q, bool wide = true);
  // The kernel, or the widest this processor runs below it.
  TallProductRight(const Eigen::MatrixXd& q, VectorKernel kernel);
  Eigen::Index rows() const { return q_.rows(); }
  Eigen::Index cols() const { return q_.cols(); }
  const Eigen::MatrixXd& matrix() const { return q_; }
  // The repeated entries, empty for Eigen's product.
  const std::vector<double>& lanes() const { return lanes_; }
  // Whether the AVX-512 kernel computes the product.
  bool avx512() const { return avx512_; }

private:
  Eigen::MatrixXd q_;
  std::vector<double> lanes_;
  bool avx512_ = false;
};

// out (m x q.cols(), leading dimension ldo) = z q for z m x q.rows()
// (leading dimension ldz).
void tallProduct(const double* z, Eigen::Index m, Eigen::Index ldz, const TallProductRight& q,
                 double* out, Eigen::Index ldo);

#endif
