// .Call entry point drawing one random start alone, for the tests and the
// bench of the starts: the posteriors a fit of n curves and K clusters starts
// from (a partition when hard), drawn on `threads` threads under a key from
// R's generator, and the seconds the draws took.

#include <Rcpp.h>

#include <chrono>

#include "entry/Conversions.h"
#include "entry/RUnifSource.h"
#include "model/Model.h"
#include "model/kernels/RowBlocks.h"

using namespace conversions;

extern "C" SEXP RcorvalaRandomStart(SEXP nSEXP, SEXP KSEXP, SEXP hardSEXP, SEXP threadsSEXP, SEXP keepSEXP) {
  BEGIN_RCPP
  Rcpp::RNGScope rngScope;
  const int n = readInt(nSEXP, "n");
  const int K = readInt(KSEXP, "K");
  const int threads = readInt(threadsSEXP, "threads");
  if (n == NA_INTEGER || n < 0) rejectInput("n must be a count of curves");
  if (K == NA_INTEGER || K < 1) rejectInput("K must be at least 1");
  if (threads == NA_INTEGER || threads < 1) rejectInput("threads must be at least 1");
  const bool hard = readBool(hardSEXP, "hard"), keep = readBool(keepSEXP, "keep");
  // the curves are never read: a column of zeros gives the model its n
  Model model(Eigen::MatrixXd::Zero(n, 1), Eigen::MatrixXd::Identity(1, 1), K, 0.2);
  RUnifSource source;
  model.randomSource = &source;
  model.threads = rowblocks::usableThreads(threads);
  const auto started = std::chrono::steady_clock::now();
  if (hard)
    model.initRandomPartition();
  else
    model.initRandomTik();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return Rcpp::List::create(Rcpp::Named("seconds") = seconds,
                            Rcpp::Named("tik") = keep ? SEXP(toR(model.tik)) : R_NilValue);
  END_RCPP
}
