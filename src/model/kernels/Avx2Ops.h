#ifndef CORVALANE_AVX2OPS_H
#define CORVALANE_AVX2OPS_H

// 4 lanes of AVX2 and FMA for the loops written over a vector type. To be
// included only after `#pragma GCC target("avx2,fma")`, in a translation
// unit whose functions run only where fastestVectorKernel() found both.

#include <immintrin.h>

#include <Eigen/Core>

namespace {

struct Avx2Ops {
  using Vec = __m256d;
  using Mask = __m256d;  // all ones in the lanes where true
  static constexpr Eigen::Index width = 4;
  static constexpr bool manyRegisters = false;
  static Vec zero() { return _mm256_setzero_pd(); }
  static Vec set1(double x) { return _mm256_set1_pd(x); }
  static Vec load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, Vec v) { _mm256_storeu_pd(p, v); }
  static Vec add(Vec a, Vec b) { return _mm256_add_pd(a, b); }
  static Vec sub(Vec a, Vec b) { return _mm256_sub_pd(a, b); }
  static Vec mul(Vec a, Vec b) { return _mm256_mul_pd(a, b); }
  static Vec div(Vec a, Vec b) { return _mm256_div_pd(a, b); }
  static Vec sqrt(Vec a) { return _mm256_sqrt_pd(a); }
  static Vec max(Vec a, Vec b) { return _mm256_max_pd(a, b); }  // b where either is NaN
  static Vec madd(Vec a, Vec b, Vec c) { return _mm256_fmadd_pd(a, b, c); }   // a b + c
  static Vec nmadd(Vec a, Vec b, Vec c) { return _mm256_fnmadd_pd(a, b, c); }  // c - a b
  static Vec round(Vec a) { return _mm256_round_pd(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
  static Mask less(Vec a, Vec b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
  static Mask greater(Vec a, Vec b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
  static Mask notEqual(Vec a, Vec b) { return _mm256_cmp_pd(a, b, _CMP_NEQ_UQ); }
  // a <= x <= b and x not NaN
  static Mask inside(Vec x, Vec a, Vec b) {
    return _mm256_and_pd(_mm256_cmp_pd(a, x, _CMP_LE_OQ), _mm256_cmp_pd(x, b, _CMP_LE_OQ));
  }
  static Vec select(Mask m, Vec ifTrue, Vec ifFalse) { return _mm256_blendv_pd(ifFalse, ifTrue, m); }
  static int bits(Mask m) { return _mm256_movemask_pd(m); }
  // (v0 + v2) + (v1 + v3)
  static double sum(Vec v) {
    const __m128d pairs = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    return _mm_cvtsd_f64(_mm_add_sd(pairs, _mm_unpackhi_pd(pairs, pairs)));
  }
  // first + l for the lanes l set in bits, in order, at out, which has room
  // for 4; their count.
  static Eigen::Index storeLanes(int bits, Eigen::Index first, Eigen::Index* out) {
    Eigen::Index count = 0;
    for (Eigen::Index l = 0; l < width; ++l) {  // without a branch: which lanes are set is unpredictable
      out[count] = first + l;
      count += (bits >> l) & 1;
    }
    return count;
  }
  // p 2^k for integral k in [-1022, 1023], through the exponent's bits.
  static Vec scale2(Vec p, Vec k) {
    const Vec magic = _mm256_set1_pd(6755399441055744.0);  // 1.5 2^52: k lands in the low bits
    const __m256i integer =
        _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(k, magic)), _mm256_castpd_si256(magic));
    const __m256i power = _mm256_slli_epi64(_mm256_add_epi64(integer, _mm256_set1_epi64x(1023)), 52);
    return _mm256_mul_pd(p, _mm256_castsi256_pd(power));
  }
  // x = m 2^e, m in [1, 2), for positive normal x.
  static void split(Vec x, Vec& m, Vec& e) {
    const __m256i b = _mm256_castpd_si256(x);
    const __m256i two52 = _mm256_set1_epi64x(0x4330000000000000LL);
    e = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(b, 52), two52)),
                      _mm256_set1_pd(4503599627370496.0 + 1023.0));
    m = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(b, _mm256_set1_epi64x(0x000FFFFFFFFFFFFFLL)),
                                            _mm256_set1_epi64x(0x3FF0000000000000LL)));
  }
};

}  // namespace

#endif
