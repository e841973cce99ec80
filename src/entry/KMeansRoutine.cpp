// .Call routine of the k-means start: the curves' whitened coordinates
// (`points`, n x p doubles, read in place), the initial centres of every
// start (`starts`, a list of K x p matrices drawn in R from R's generator),
// the iteration limit and the threads; returns the labels (1 to K, integers)
// of the best start, or NULL when a start fails as stats::kmeans() would stop.

#include <string>
#include <vector>

#include "entry/Conversions.h"
#include "entry/RoutineErrors.h"
#include "model/starts/KMeans.h"
#include "model/curves/ScaleExponent.h"
#include "model/kernels/RowBlocks.h"

using namespace conversions;

namespace {

std::vector<Eigen::MatrixXd> startsOf(SEXP starts, long p) {
  if (TYPEOF(starts) != VECSXP || Rf_xlength(starts) < 1)
    rejectInput("starts must be a list of matrices of centres");
  std::vector<Eigen::MatrixXd> out;
  for (R_xlen_t s = 0; s < Rf_xlength(starts); ++s) {
    out.push_back(readMatrix(VECTOR_ELT(starts, s)));
    if (out.back().cols() != p || out.back().rows() != out.front().rows() || !out.back().allFinite())
      rejectInput("starts[[" + std::to_string(s + 1) + "]] must be K x p finite centres, as the first");
  }
  return out;
}

}  // namespace

extern "C" SEXP RcorvalaKMeans(SEXP pointsSEXP, SEXP startsSEXP, SEXP iterationsSEXP, SEXP threadsSEXP) {
  BEGIN_RCPP
  Eigen::MatrixXd converted;
  const Eigen::Map<const Eigen::MatrixXd> points = viewMatrix(pointsSEXP, converted);
  if (points.rows() < 1 || points.cols() < 1) rejectInput("points must have rows and columns");
  std::vector<Eigen::MatrixXd> starts = startsOf(startsSEXP, points.cols());
  const int iterations = readInt(iterationsSEXP, "iterations");
  const int threads = readInt(threadsSEXP, "threads");
  if (iterations == NA_INTEGER || iterations < 1) rejectInput("iterations must be at least 1");
  if (threads == NA_INTEGER || threads < 1) rejectInput("threads must be at least 1");
  if (!points.allFinite()) rejectInput("points has missing or infinite values");
  // A power of two changes no decision of the algorithm; near the ends of
  // the double range its squares would overflow or underflow.
  const int exponent = powerOfTwoExponent(points);
  KMeansResult result;
  if (exponent == 0) {
    result = hartiganWongKMeans(points, starts, iterations, rowblocks::usableThreads(threads));
  } else {
    for (auto& centres : starts) centres = timesPowerOfTwo(centres, -exponent);
    result = hartiganWongKMeans(timesPowerOfTwo(Eigen::MatrixXd(points), -exponent), starts,
                                iterations, rowblocks::usableThreads(threads));
  }
  if (result.fault != 0) return R_NilValue;
  return Rcpp::IntegerVector(result.cluster.data(), result.cluster.data() + result.cluster.size());
  END_ROUTINE
}
