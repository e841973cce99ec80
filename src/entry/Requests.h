#ifndef CORVALANE_REQUESTS_H
#define CORVALANE_REQUESTS_H

// What the clustering entry point does, besides fitting, for an input whose
// slot asks for it: each reads `input` and writes its results into `output`
// (a copy the entry point owns), and returns it.

#include <Rinternals.h>

// slot "scoreWith": new curves scored under a fit's parameters (RcorvalaMain.cpp)
// slot "kmeansStarts": the k-means start of the curves' whitened coordinates
SEXP kmeansAndWrite(SEXP input, SEXP output);
// slot "nearestCentres": every curve's nearest centre, for partitions of a sample
SEXP nearestCentresAndWrite(SEXP input, SEXP output);
// slot "checkCurves": the mean squared norms the check that the curves vary needs
SEXP curveMomentsAndWrite(SEXP input, SEXP output);
// slot "sparseCurves": curves observed at few points, fitted (or scored) by
// the mixture of reduced-rank Gaussian processes (SparseRequest.cpp)
SEXP sparseFitAndWrite(SEXP input, SEXP output);

#endif
