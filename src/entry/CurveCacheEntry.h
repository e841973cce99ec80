#ifndef CORVALANE_CURVE_CACHE_ENTRY_H
#define CORVALANE_CURVE_CACHE_ENTRY_H

#include <RcppEigen.h>

#include "model/pca/WhitenedCurvesCache.h"

// The cache an external pointer made by RcorvalaCurveCache holds, or null for
// anything else: another object, or a pointer that lost its address (one
// serialized to another process, say).
WhitenedCurvesCache* curveCacheOf(SEXP pointer);

#endif
