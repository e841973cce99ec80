// .Call entry point drawing random starts alone, for the tests and the bench
// of the starts: `times` starts of a fit of n curves and K clusters (soft, or
// partitions when hard) drawn one after the other into the same model, as a
// fit's starts are, on `threads` threads under keys from R's generator; the
// seconds each took (the first also pays for the pages of a new matrix) and
// the last start's posteriors.

#include <Rcpp.h>

#include <chrono>

#include "entry/Conversions.h"
#include "entry/RUnifSource.h"
#include "model/mixture/Model.h"
#include "model/kernels/RowBlocks.h"

using namespace conversions;

extern "C" SEXP RcorvalaRandomStart(SEXP nSEXP, SEXP KSEXP, SEXP hardSEXP, SEXP threadsSEXP, SEXP timesSEXP) {
  BEGIN_RCPP
  Rcpp::RNGScope rngScope;
  const int n = readInt(nSEXP, "n");
  const int K = readInt(KSEXP, "K");
  const int threads = readInt(threadsSEXP, "threads");
  const int times = readInt(timesSEXP, "times");
  if (n == NA_INTEGER || n < 0) rejectInput("n must be a count of curves");
  if (K == NA_INTEGER || K < 1) rejectInput("K must be at least 1");
  if (threads == NA_INTEGER || threads < 1) rejectInput("threads must be at least 1");
  if (times == NA_INTEGER || times < 1) rejectInput("times must be at least 1");
  const bool hard = readBool(hardSEXP, "hard");
  // the curves are never read: a column of zeros gives the model its n
  Model model(Eigen::MatrixXd::Zero(n, 1), Eigen::MatrixXd::Identity(1, 1), K, 0.2);
  RUnifSource source;
  model.randomSource = &source;
  model.threads = rowblocks::usableThreads(threads);
  Rcpp::NumericVector seconds(times);
  for (int t = 0; t < times; ++t) {
    const auto started = std::chrono::steady_clock::now();
    if (hard)
      model.initRandomPartition();
    else
      model.initRandomTik();
    seconds[t] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  return Rcpp::List::create(Rcpp::Named("seconds") = seconds, Rcpp::Named("tik") = toR(model.tik));
  END_RCPP
}
