#ifndef CORVALANE_AVX512OPS_H
#define CORVALANE_AVX512OPS_H

// 8 lanes of AVX-512 (F and DQ) for the loops written over a vector type. To
// be included only after `#pragma GCC target("avx512f,avx512dq,avx2,fma")`, in
// a translation unit whose functions run only where fastestVectorKernel()
// found AVX-512.

#include <immintrin.h>

#include <Eigen/Core>

namespace {

struct Avx512Ops {
  using Vec = __m512d;
  using Mask = __mmask8;
  static constexpr Eigen::Index width = 8;
  static constexpr bool manyRegisters = true;
  // GCC's unmasked forms of some intrinsics merge into an undefined vector,
  // which -Wuninitialized reports as a read of one; their masked forms, with
  // every lane set and zeros to merge into, compute the same.
  static constexpr Mask allLanes = 0xFF;
  static Vec zero() { return _mm512_setzero_pd(); }
  static Vec set1(double x) { return _mm512_set1_pd(x); }
  static Vec load(const double* p) { return _mm512_loadu_pd(p); }
  static void store(double* p, Vec v) { _mm512_storeu_pd(p, v); }
  static Vec add(Vec a, Vec b) { return _mm512_add_pd(a, b); }
  static Vec sub(Vec a, Vec b) { return _mm512_sub_pd(a, b); }
  static Vec mul(Vec a, Vec b) { return _mm512_mul_pd(a, b); }
  static Vec div(Vec a, Vec b) { return _mm512_div_pd(a, b); }
  static Vec sqrt(Vec a) { return _mm512_mask_sqrt_pd(zero(), allLanes, a); }
  static Vec max(Vec a, Vec b) { return _mm512_mask_max_pd(zero(), allLanes, a, b); }  // b where either is NaN
  static Vec madd(Vec a, Vec b, Vec c) { return _mm512_fmadd_pd(a, b, c); }   // a b + c
  static Vec nmadd(Vec a, Vec b, Vec c) { return _mm512_fnmadd_pd(a, b, c); }  // c - a b
  static Vec round(Vec a) {
    return _mm512_mask_roundscale_pd(zero(), allLanes, a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  }
  static Mask less(Vec a, Vec b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
  static Mask greater(Vec a, Vec b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
  static Mask notEqual(Vec a, Vec b) { return _mm512_cmp_pd_mask(a, b, _CMP_NEQ_UQ); }
  // a <= x <= b and x not NaN
  static Mask inside(Vec x, Vec a, Vec b) {
    return _mm512_cmp_pd_mask(a, x, _CMP_LE_OQ) & _mm512_cmp_pd_mask(x, b, _CMP_LE_OQ);
  }
  static Vec select(Mask m, Vec ifTrue, Vec ifFalse) { return _mm512_mask_blend_pd(m, ifFalse, ifTrue); }
  static int bits(Mask m) { return static_cast<int>(m); }
  // ((v0 + v4) + (v2 + v6)) + ((v1 + v5) + (v3 + v7))
  static double sum(Vec v) {
    const __m256d quads = _mm256_add_pd(_mm512_mask_extractf64x4_pd(_mm256_setzero_pd(), allLanes, v, 0), _mm512_mask_extractf64x4_pd(_mm256_setzero_pd(), allLanes, v, 1));
    const __m128d pairs = _mm_add_pd(_mm256_castpd256_pd128(quads), _mm256_extractf128_pd(quads, 1));
    return _mm_cvtsd_f64(_mm_add_sd(pairs, _mm_unpackhi_pd(pairs, pairs)));
  }
  // first + l for the lanes l set in bits, in order, at out, which has room
  // for 8; their count.
  static Eigen::Index storeLanes(int bits, Eigen::Index first, Eigen::Index* out) {
    const __m512i lanes = _mm512_add_epi64(_mm512_set1_epi64(first), _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7));
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi64(static_cast<__mmask8>(bits), lanes));
    return __builtin_popcount(static_cast<unsigned>(bits));
  }
  // p 2^k for integral k in [-1022, 1023].
  static Vec scale2(Vec p, Vec k) { return _mm512_mask_scalef_pd(zero(), allLanes, p, k); }
  // x = m 2^e, m in [1, 2), for positive normal x.
  static void split(Vec x, Vec& m, Vec& e) {
    e = _mm512_mask_getexp_pd(zero(), allLanes, x);
    m = _mm512_mask_getmant_pd(zero(), allLanes, x, _MM_MANT_NORM_1_2, _MM_MANT_SIGN_src);
  }
};

}  // namespace

#endif
