// The block cross product on 4 lanes of fused multiply-adds. Only this file
// is compiled for AVX2 and FMA (by pragma, so the package needs no flags);
// its function runs only where fastestCrossProductKernel() found both.

// Before the pragma: Eigen itself stays portable.
#include "model/kernels/BlockCrossProduct.h"

#if CORVALANE_AVX2_CROSS_PRODUCT

#pragma GCC push_options
#pragma GCC target("avx2,fma")
#include <immintrin.h>

// After the pragma, so that its templates compile for AVX2 too.
#include "model/kernels/BlockCrossProductLoops.h"

namespace {

struct Avx2Ops {
  using Vec = __m256d;
  static constexpr Eigen::Index width = 4;
  static Vec zero() { return _mm256_setzero_pd(); }
  static Vec load(const double* p) { return _mm256_loadu_pd(p); }
  static Vec madd(Vec a, Vec b, Vec c) { return _mm256_fmadd_pd(a, b, c); }
  // (v0 + v2) + (v1 + v3)
  static double sum(Vec v) {
    const __m128d pairs = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    return _mm_cvtsd_f64(_mm_add_sd(pairs, _mm_unpackhi_pd(pairs, pairs)));
  }
};

}  // namespace

namespace crossproductloops {

void addLowerCrossProductAvx2(const double* y, Index m, Index r, Index ldy, double* c, Index ldc) {
  addLowerCrossProduct<Avx2Ops>(y, m, r, ldy, c, ldc);
}

}  // namespace crossproductloops

#pragma GCC pop_options

#endif
