#ifndef CORVALANE_BLOCKCROSSPRODUCT_H
#define CORVALANE_BLOCKCROSSPRODUCT_H

// The cross product y'y of a tall and skinny column-major block (hundreds of
// rows, a few dozen columns at most), the inner step of the weighted moments.
// Eigen's rank update packs its operands for large products, which here
// costs as much as the arithmetic; the kernels keep small tiles of the
// result in registers over the whole depth, 1.6 to 4 times faster per block
// (bench/block-kernels.R). The summation order is fixed by the sizes and the
// kernel alone.

#include <Eigen/Core>

// How the product is computed: Eigen's rank update, the kernel on the
// compiler's vectors (which every processor the package was built for
// runs), or, on x86-64 processors with AVX2 and FMA, the kernel on 4 lanes
// of fused multiply-adds. They differ in rounding only.
enum class CrossProductKernel { eigen, portable, avx2 };

// Whether this build has the AVX2 kernels (this one and the product by the
// directions): they need GCC's target pragma and x86-64. Not on Windows, where GCC does not align the stack for the 32-byte
// vectors it spills.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(_WIN32)
#define CORVALANE_AVX2_KERNELS 1
#else
#define CORVALANE_AVX2_KERNELS 0
#endif

// The AVX2 kernel where this processor runs it, else the portable one.
CrossProductKernel fastestCrossProductKernel();

// c (r x r, leading dimension ldc) += y' y on and below the diagonal, for y
// m x r with leading dimension ldy; above the diagonal c is left alone. A
// kernel this processor cannot run is replaced by the portable one.
void addLowerCrossProduct(const double* y, Eigen::Index m, Eigen::Index r, Eigen::Index ldy,
                          double* c, Eigen::Index ldc,
                          CrossProductKernel kernel = fastestCrossProductKernel());

#endif
