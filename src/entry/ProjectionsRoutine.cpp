// .Call routine of the curves' coordinates along a few directions: the
// coefficients (n x p doubles, read in place) times `directions` (p x m), on
// `threads` threads; returns the n x m matrix.

#include "entry/Conversions.h"
#include "entry/RoutineErrors.h"
#include "model/kernels/RowBlocks.h"
#include "model/kernels/RowProjections.h"

using namespace conversions;

extern "C" SEXP RcorvalaProjections(SEXP coefsSEXP, SEXP directionsSEXP, SEXP threadsSEXP) {
  BEGIN_RCPP
  Eigen::MatrixXd converted;
  const Eigen::Map<const Eigen::MatrixXd> coefs = viewMatrix(coefsSEXP, converted);
  const Eigen::MatrixXd directions = readMatrix(directionsSEXP);
  if (directions.rows() != coefs.cols())
    rejectInput("directions must have as many rows as the curves have coefficients");
  const int threads = readInt(threadsSEXP, "threads");
  if (threads == NA_INTEGER || threads < 1) rejectInput("threads must be at least 1");
  return toR(projectRows(coefs, directions, rowblocks::usableThreads(threads)));
  END_ROUTINE
}
