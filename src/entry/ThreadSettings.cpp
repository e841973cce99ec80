// The fewest rows a pass over the curves gives each of its threads (see
// RowBlocks.h): internal, for the tests of the thread-count invariance on
// small data. Returns the previous value; sets it when given one.

#include <R.h>
#include <Rinternals.h>

#include "model/kernels/RowBlocks.h"

extern "C" SEXP minRowsPerThread(SEXP rows) {
  const int previous = static_cast<int>(rowblocks::minRowsPerThread());
  if (Rf_length(rows) == 1) {
    const int wanted = Rf_asInteger(rows);
    if (wanted == NA_INTEGER || wanted < 1) Rf_error("rows must be a whole number of at least 1");
    rowblocks::setMinRowsPerThread(wanted);
  }
  return Rf_ScalarInteger(previous);
}
