// .Call routine of the merged pairs' entropy drops: the posteriors (n x K
// doubles, read in place) on `threads` threads; returns the K x K matrix of
// mergeEntropyDrops(), the pair (a, b), a < b, above the diagonal.

#include "entry/Conversions.h"
#include "entry/RoutineErrors.h"
#include "model/kernels/MergeEntropy.h"
#include "model/kernels/RowBlocks.h"

using namespace conversions;

extern "C" SEXP RcorvalaMergeEntropy(SEXP tikSEXP, SEXP threadsSEXP) {
  BEGIN_RCPP
  Eigen::MatrixXd converted;
  const Eigen::Map<const Eigen::MatrixXd> tik = viewMatrix(tikSEXP, converted);
  const int threads = readInt(threadsSEXP, "threads");
  if (threads == NA_INTEGER || threads < 1) rejectInput("threads must be at least 1");
  return toR(mergeEntropyDrops(tik, rowblocks::usableThreads(threads)));
  END_ROUTINE
}
