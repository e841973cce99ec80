// Registration of the .Call entry points (src/entry). Dynamic lookup stays on, so
// .Call("mfpcaCpp", ..., PACKAGE = "Corvalane") keeps working too. Loading the library
// also registers its fork handler.

#include "model/kernels/RowBlocks.h"

#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

extern "C" SEXP RcorvalaMain(SEXP input, SEXP output);
extern "C" SEXP mfpcaCpp(SEXP input, SEXP nbComponents, SEXP weights);
extern "C" SEXP RcorvalaCurveCache(SEXP coefs, SEXP basisProd, SEXP shares, SEXP threads);
extern "C" SEXP RcorvalaReleaseCurveCache(SEXP pointer);
extern "C" SEXP RcorvalaRandomStart(SEXP n, SEXP K, SEXP hard, SEXP threads, SEXP times);
extern "C" SEXP RcorvalaShardedFit(SEXP coefs, SEXP basisProd, SEXP K, SEXP labels, SEXP sizes, SEXP options);

static const R_CallMethodDef callMethods[] = {
    {"RcorvalaMain", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&RcorvalaMain)), 2},
    {"mfpcaCpp", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&mfpcaCpp)), 3},
    {"RcorvalaCurveCache", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&RcorvalaCurveCache)), 4},
    {"RcorvalaReleaseCurveCache", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&RcorvalaReleaseCurveCache)), 1},
    {"RcorvalaRandomStart", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&RcorvalaRandomStart)), 5},
    {"RcorvalaShardedFit", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&RcorvalaShardedFit)), 6},
    {NULL, NULL, 0}};

extern "C" void R_init_Corvalane(DllInfo* dll) {
  R_registerRoutines(dll, NULL, callMethods, NULL, NULL);
  R_useDynamicSymbols(dll, TRUE);
  rowblocks::watchForks();
}
