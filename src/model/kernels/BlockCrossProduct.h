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

#include "model/kernels/VectorKernel.h"

// How the product is computed: Eigen's rank update, the kernel on the
// compiler's vectors (which every processor the package was built for
// runs), or, on x86-64 processors that have them, the kernel on 4 lanes of
// AVX2 fused multiply-adds or on 8 lanes of AVX-512 (see VectorKernel.h).
// They differ in rounding only.
enum class CrossProductKernel { eigen, portable, avx2, avx512 };

// Whether this build has the wide kernels (this one and the product by the
// directions).
#define CORVALANE_AVX2_KERNELS CORVALANE_WIDE_KERNELS

// The widest kernel this processor runs.
CrossProductKernel fastestCrossProductKernel();

// c (r x r, leading dimension ldc) += y' y on and below the diagonal, for y
// m x r with leading dimension ldy; above the diagonal c is left alone. A
// kernel this processor cannot run is replaced by the portable one.
void addLowerCrossProduct(const double* y, Eigen::Index m, Eigen::Index r, Eigen::Index ldy,
                          double* c, Eigen::Index ldc,
                          CrossProductKernel kernel = fastestCrossProductKernel());

#endif
