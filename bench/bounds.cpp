// What this machine can do, measured with the package's compiler flags: the
// read bandwidth of a large array and the rate of Eigen's weighted
// cross-product kernel (a rank update) on blocks the size of the engine's.
// Compiled by bench/common.R through Rcpp::sourceCpp.

// [[Rcpp::depends(RcppEigen)]]
// [[Rcpp::plugins(openmp)]]
#define EIGEN_DONT_PARALLELIZE
#include <RcppEigen.h>

#include <chrono>
#include <vector>
#ifdef _OPENMP
#include <omp.h>
#endif

namespace {
double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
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
      Eigen::MatrixXd c = Eigen::MatrixXd::Zero(cols, cols);
      for (long k = 0; k < perThread; ++k) c.selfadjointView<Eigen::Lower>().rankUpdate(y.transpose());
      sink[thread] += c(0, 0);
    }
    best = std::min(best, seconds() - start);
  }
  if (sink[0] < 0) Rcpp::Rcout << sink[0];  // keeps the products
  return static_cast<double>(threads) * perThread * rows * cols * (cols + 1.0) / best / 1e9;
}
