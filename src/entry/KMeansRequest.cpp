// The k-means start, for the clustering entry point: the curves' whitened
// coordinates (slot "coefs", n x p doubles, read in place), the initial
// centres of every start (slot "kmeansStarts", drawn in R from R's
// generator), the iteration limit ("nbIteration") and "threads"; writes the
// labels of the best start into "cls", or none when a start fails as
// stats::kmeans() would stop.

#include <string>
#include <vector>

#include "entry/Conversions.h"
#include "entry/Requests.h"
#include "model/starts/KMeans.h"
#include "model/curves/ScaleExponent.h"
#include "model/kernels/RowBlocks.h"

using namespace conversions;

namespace {

std::vector<Eigen::MatrixXd> startsOf(SEXP starts, long p) {
  if (TYPEOF(starts) != VECSXP || Rf_xlength(starts) < 1)
    rejectInput("kmeansStarts must be a list of matrices of centres");
  std::vector<Eigen::MatrixXd> out;
  for (R_xlen_t s = 0; s < Rf_xlength(starts); ++s) {
    out.push_back(readMatrix(VECTOR_ELT(starts, s)));
    if (out.back().cols() != p || out.back().rows() != out.front().rows() || !out.back().allFinite())
      rejectInput("kmeansStarts[[" + std::to_string(s + 1) + "]] must be K x p finite centres, as the first");
  }
  return out;
}

}  // namespace

SEXP kmeansAndWrite(SEXP input, SEXP output) {
  Eigen::MatrixXd converted;
  const Eigen::Map<const Eigen::MatrixXd> points = viewMatrix(readSlot(input, "coefs"), converted);
  if (points.rows() < 1 || points.cols() < 1) rejectInput("coefs must have rows and columns");
  std::vector<Eigen::MatrixXd> starts = startsOf(readSlot(input, "kmeansStarts"), points.cols());
  const int iterations = readInt(readSlot(input, "nbIteration"), "nbIteration");
  const int threads = readInt(readSlot(input, "threads"), "threads");
  if (iterations == NA_INTEGER || iterations < 1) rejectInput("nbIteration must be at least 1");
  if (threads == NA_INTEGER || threads < 1) rejectInput("threads must be at least 1");
  if (!points.allFinite()) rejectInput("coefs has missing or infinite values");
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
  writeSlot(output, "cls", result.fault != 0 ? Rcpp::NumericVector(0) : toR(result.cluster));
  return output;
}
