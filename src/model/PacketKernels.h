#ifndef CORVALANE_PACKETKERNELS_H
#define CORVALANE_PACKETKERNELS_H

// The two products of the passes over blocks of curves, for tall and skinny
// column-major blocks (hundreds of rows, a few dozen columns at most): the
// general kernels pack their operands for large products, which here costs
// as much as the arithmetic. These keep small tiles of the result in
// registers, in Eigen's packets, over the whole depth. The summation order is
// fixed by the sizes alone.

#include <Eigen/Core>
#include <vector>

// c (r x r, leading dimension ldc) += y' y on and below the diagonal, for y
// m x r with leading dimension ldy.
void addLowerCrossProduct(const double* y, Eigen::Index m, Eigen::Index r, Eigen::Index ldy,
                          double* c, Eigen::Index ldc);

// The right operand of tallProduct, r x q, with every entry repeated across a
// packet: the product's inner loop loads it rather than broadcast it.
class TallProductRight {
public:
  explicit TallProductRight(const Eigen::MatrixXd& q);
  Eigen::Index rows() const { return rows_; }
  Eigen::Index cols() const { return cols_; }
  // Entry (j, s) as a packet. Inline: the product's inner loop calls it, and
  // a shared library's own functions are not inlined otherwise.
  const double* packetAt(Eigen::Index j, Eigen::Index s) const {
    return wide_.data() + (s * rows_ + j) * packetWidth_;
  }

private:
  Eigen::Index rows_, cols_, packetWidth_;
  std::vector<double> wide_;
};

// out (m x q.cols(), leading dimension ldo) = z q for z m x q.rows()
// (leading dimension ldz).
void tallProduct(const double* z, Eigen::Index m, Eigen::Index ldz, const TallProductRight& q,
                 double* out, Eigen::Index ldo);

#endif
