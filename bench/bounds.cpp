// What this machine can do, measured with the package's compiler flags: the
// read bandwidth of a large array and the rate of Eigen's weighted
// cross-product kernel (a rank update) on blocks the size of the engine's.
// Compiled by bench/common.R through Rcpp::sourceCpp.

// [[Rcpp::depends(RcppEigen)]]
// [[Rcpp::plugins(openmp)]]
#define EIGEN_DONT_PARALLELIZE
#include <RcppEigen.h>

#include <chrono>
#include <string>
#include <vector>
#ifdef _OPENMP
#include <omp.h>
#endif

namespace {
double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The shortest of `times` wall times of `work(thread)` run on `threads`
// threads at once, each on its own data; what work returns is kept, so that
// the compiler cannot drop the work.
template <class Work>
double bestParallelSeconds(int threads, int times, Work work) {
  std::vector<double> sink(threads, 0.0);
  double best = 1e300;
  for (int t = 0; t < times; ++t) {
    const double start = seconds();
#ifdef _OPENMP
#pragma omp parallel num_threads(threads)
#endif
    {
#ifdef _OPENMP
      const int thread = omp_get_thread_num();
#else
      const int thread = 0;
#endif
      sink[thread] += work(thread);
    }
    best = std::min(best, seconds() - start);
  }
  if (sink[0] < 0) Rcpp::Rcout << sink[0];
  return best;
}
}  // namespace

// GB/s reading `gigabytes` of doubles, on `threads` threads, best of `times`.
// [[Rcpp::export]]
double readBandwidth(double gigabytes, int threads, int times) {
  const std::size_t n = static_cast<std::size_t>(gigabytes * 1e9 / sizeof(double));
  std::vector<double> x(n, 1.0);
  double best = 1e300, sink = 0.0;
  for (int t = 0; t < times; ++t) {
    const double start = seconds();
    double total = 0.0;
#ifdef _OPENMP
#pragma omp parallel for num_threads(threads) reduction(+ : total) schedule(static)
#endif
    for (long c = 0; c < static_cast<long>(n / 4096); ++c) {
      const double* p = x.data() + c * 4096;
      double a = 0, b = 0, d = 0, e = 0;
      for (int i = 0; i < 4096; i += 4) {
        a += p[i];
        b += p[i + 1];
        d += p[i + 2];
        e += p[i + 3];
      }
      total += (a + b) + (d + e);
    }
    best = std::min(best, seconds() - start);
    sink += total;
  }
  if (sink < 0) Rcpp::Rcout << sink;  // keeps the sums
  return static_cast<double>(n / 4096 * 4096) * sizeof(double) / best / 1e9;
}

// GFLOP/s of C += Y'Y (lower triangle) for `rows` x `cols` blocks, r (r + 1)
// flops per row, on `threads` threads each with its own block, best of `times`.
// [[Rcpp::export]]
double crossProductRate(int rows, int cols, int threads, int times) {
  const long perThread = 4000000L / rows;
  const Eigen::MatrixXd y = Eigen::MatrixXd::Constant(rows, cols, 0.5);
  const double best = bestParallelSeconds(threads, times, [&](int) {
    Eigen::MatrixXd c = Eigen::MatrixXd::Zero(cols, cols);
    for (long k = 0; k < perThread; ++k) c.selfadjointView<Eigen::Lower>().rankUpdate(y.transpose());
    return c(0, 0);
  });
  return static_cast<double>(threads) * perThread * rows * cols * (cols + 1.0) / best / 1e9;
}

// The instruction set the package's engine dispatches to on this processor,
// by the rule of src/model/kernels/VectorKernel.cpp: AVX-512 (F and DQ), else
// AVX2 with FMA, else the portable loops.
// [[Rcpp::export]]
std::string dispatchedKernel() {
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(_WIN32)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) return "avx512";
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return "avx2";
#endif
  return "portable";
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>
namespace {
// Twelve independent chains of vector multiply-adds, enough to fill the
// pipelines of two FMA units of four-cycle latency. 2 x lanes x 12 flops per
// round.
__attribute__((target("avx512f"))) double fmaRoundsAvx512(long rounds) {
  __m512d acc[12];
  for (int j = 0; j < 12; ++j) acc[j] = _mm512_set1_pd(1.0 + j * 1e-3);
  const __m512d a = _mm512_set1_pd(0.999999), b = _mm512_set1_pd(1e-7);
  for (long i = 0; i < rounds; ++i)
    for (int j = 0; j < 12; ++j) acc[j] = _mm512_fmadd_pd(acc[j], a, b);
  __m512d s = acc[0];
  for (int j = 1; j < 12; ++j) s = _mm512_add_pd(s, acc[j]);
  return _mm512_reduce_add_pd(s);
}
__attribute__((target("avx2,fma"))) double fmaRoundsAvx2(long rounds) {
  __m256d acc[12];
  for (int j = 0; j < 12; ++j) acc[j] = _mm256_set1_pd(1.0 + j * 1e-3);
  const __m256d a = _mm256_set1_pd(0.999999), b = _mm256_set1_pd(1e-7);
  for (long i = 0; i < rounds; ++i)
    for (int j = 0; j < 12; ++j) acc[j] = _mm256_fmadd_pd(acc[j], a, b);
  __m256d s = acc[0];
  for (int j = 1; j < 12; ++j) s = _mm256_add_pd(s, acc[j]);
  double out[4];
  _mm256_storeu_pd(out, s);
  return out[0] + out[1] + out[2] + out[3];
}
}  // namespace
#endif

// GFLOP/s of multiply-adds at the dispatched instruction set, or at `kernel`
// ("avx2", "portable"; one this processor lacks crashes), a multiply-add
// counting 2 flops, on `threads` threads, each its own chains, best of
// `times`: the peak of the arithmetic the engine's wide loops can reach.
// [[Rcpp::export]]
double fmaPeakRate(int threads, int times, std::string kernel = "") {
  if (kernel.empty()) kernel = dispatchedKernel();
  const int lanes = kernel == "avx512" ? 8 : kernel == "avx2" ? 4 : 1;
  const long rounds = 20000000L;
  const double best = bestParallelSeconds(threads, times, [&](int) {
    double s = 0.0;
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(_WIN32)
    if (lanes == 8) s = fmaRoundsAvx512(rounds);
    else if (lanes == 4) s = fmaRoundsAvx2(rounds);
#endif
    if (lanes == 1) {
      double acc[12];
      for (int j = 0; j < 12; ++j) acc[j] = 1.0 + j * 1e-3;
      for (long i = 0; i < rounds; ++i)
        for (int j = 0; j < 12; ++j) acc[j] = acc[j] * 0.999999 + 1e-7;
      for (int j = 0; j < 12; ++j) s += acc[j];
    }
    return s;
  });
  return static_cast<double>(threads) * rounds * 12.0 * lanes * 2.0 / best / 1e9;
}
