#ifndef CORVALANE_PACKETKERNELS_H
#define CORVALANE_PACKETKERNELS_H

// The two products of the passes over blocks of curves, for tall and skinny
// column-major blocks (hundreds of rows, a few dozen columns at most): the
// general kernels pack their operands for large products, which here costs
// as much as the arithmetic. These keep small tiles of the result in
// registers, in vectors, over the whole depth. The summation order is fixed
// by the sizes and the kernel set alone.

#include <Eigen/Core>
#include <vector>

// The instructions the products run on: the compiler's own vectors, which
// every processor the package was built for runs, or, on x86-64 processors
// with AVX2 and FMA, 4 lanes of fused multiply-adds. The two differ in
// rounding only.
enum class KernelSet { portable, wide };

// Whether this build has the wide set: it needs GCC's target pragma and
// x86-64. Not on Windows, where GCC does not align the stack for the 32-byte
// vectors it spills.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(_WIN32)
#define CORVALANE_WIDE_KERNELS 1
#else
#define CORVALANE_WIDE_KERNELS 0
#endif

// The wide set where this processor runs it, else the portable one.
KernelSet fastestKernelSet();

// c (r x r, leading dimension ldc) += y' y on and below the diagonal, for y
// m x r with leading dimension ldy.
void addLowerCrossProduct(const double* y, Eigen::Index m, Eigen::Index r, Eigen::Index ldy,
                          double* c, Eigen::Index ldc, KernelSet set = fastestKernelSet());

// The right operand of tallProduct, r x q, with every entry repeated across
// the lanes of a vector: the product's inner loop loads it rather than
// broadcast it. The lanes are those of the kernel set it is made for.
class TallProductRight {
public:
  explicit TallProductRight(const Eigen::MatrixXd& q, KernelSet set = fastestKernelSet());
  Eigen::Index rows() const { return rows_; }
  Eigen::Index cols() const { return cols_; }
  KernelSet kernelSet() const { return set_; }
  const double* wide() const { return wide_.data(); }

private:
  Eigen::Index rows_, cols_;
  KernelSet set_;
  std::vector<double> wide_;
};

// out (m x q.cols(), leading dimension ldo) = z q for z m x q.rows()
// (leading dimension ldz), with q's kernel set.
void tallProduct(const double* z, Eigen::Index m, Eigen::Index ldz, const TallProductRight& q,
                 double* out, Eigen::Index ldo);

#endif
