// Microseconds per 512-row block of the products the passes over the curves
// run, the package's kernels next to Eigen's own product on the same block.
// Built by bench/block-kernels.R with R CMD SHLIB together with the kernel
// sources, under the package's compiler flags.

#include <R.h>
#include <Rinternals.h>

#include <Eigen/Core>
#include <chrono>

#include "model/kernels/BlockCrossProduct.h"
#include "model/kernels/DirectionsProduct.h"

using Eigen::Index;
using Eigen::MatrixXd;

namespace {

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Best of `times` of the mean over `calls` calls of body(), in microseconds.
template <class Body>
double micros(int calls, int times, Body&& body) {
  double best = 1e300;
  for (int t = 0; t < times; ++t) {
    const double start = seconds();
    for (int c = 0; c < calls; ++c) body();
    best = std::min(best, (seconds() - start) / calls);
  }
  return 1e6 * best;
}

CrossProductKernel kernelOf(int code) {
  return code == 0 ? CrossProductKernel::eigen : code == 1 ? CrossProductKernel::portable : CrossProductKernel::avx2;
}

}  // namespace

// kernel: 0 Eigen's rank update, 1 the portable kernel, 2 the AVX2 one, 3
// Eigen's rank update written out here (the reference).
extern "C" SEXP crossProductMicros(SEXP rowsS, SEXP colsS, SEXP kernelS, SEXP callsS) {
  const int m = Rf_asInteger(rowsS), r = Rf_asInteger(colsS), kernel = Rf_asInteger(kernelS);
  const MatrixXd y = MatrixXd::Random(m, r);
  MatrixXd c = MatrixXd::Zero(r, r);
  double value;
  if (kernel == 3)
    value = micros(Rf_asInteger(callsS), 5, [&] { c.selfadjointView<Eigen::Lower>().rankUpdate(y.transpose()); });
  else
    value = micros(Rf_asInteger(callsS), 5,
                   [&] { addLowerCrossProduct(y.data(), m, r, m, c.data(), r, kernelOf(kernel)); });
  if (!(c(0, 0) == c(0, 0))) Rprintf("%g", c(0, 0));  // keeps the sums
  return Rf_ScalarReal(value);
}

// out (rows x cols) = z (rows x depth) q (depth x cols): kernel 0 Eigen's
// product through tallProduct, 2 the AVX2 kernel, 3 Eigen's product of the
// mapped block written out here (the reference).
extern "C" SEXP tallProductMicros(SEXP rowsS, SEXP depthS, SEXP colsS, SEXP kernelS, SEXP callsS) {
  const int m = Rf_asInteger(rowsS), r = Rf_asInteger(depthS), q = Rf_asInteger(colsS);
  const int kernel = Rf_asInteger(kernelS);
  const MatrixXd z = MatrixXd::Random(m, r), right = MatrixXd::Random(r, q);
  MatrixXd out(m, q);
  double value;
  if (kernel == 3) {
    value = micros(Rf_asInteger(callsS), 5, [&] {
      Eigen::Map<const MatrixXd, 0, Eigen::OuterStride<>> zb(z.data(), m, r, Eigen::OuterStride<>(m));
      Eigen::Map<MatrixXd, 0, Eigen::OuterStride<>> ob(out.data(), m, q, Eigen::OuterStride<>(m));
      ob.noalias() = zb * right;
    });
  } else {
    const TallProductRight directions(right, kernel == 2);
    value = micros(Rf_asInteger(callsS), 5, [&] { tallProduct(z.data(), m, m, directions, out.data(), m); });
  }
  if (!(out(0, 0) == out(0, 0))) Rprintf("%g", out(0, 0));
  return Rf_ScalarReal(value);
}

// Whether this processor runs the AVX2 kernels (else they fall back).
extern "C" SEXP avx2KernelsRun() {
  return Rf_ScalarLogical(fastestCrossProductKernel() != CrossProductKernel::portable);
}
