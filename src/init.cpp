// Registration of the .Call routines (src/entry): the two entry points of the
// clustering and the PCA, then one routine per operation of the package's R
// code, each with explicit arguments. Dynamic lookup stays on, so
// .Call("mfpcaCpp", ..., PACKAGE = "Corvalane") keeps working too. Loading
// the library also registers its fork handler.

#include "model/kernels/RowBlocks.h"

#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

extern "C" SEXP RcorvalaMain(SEXP input, SEXP output);
extern "C" SEXP mfpcaCpp(SEXP input, SEXP nbComponents, SEXP weights);
extern "C" SEXP RcorvalaCurveCache(SEXP coefs, SEXP basisProd, SEXP shares, SEXP threads);
extern "C" SEXP RcorvalaReleaseCurveCache(SEXP pointer);
extern "C" SEXP RcorvalaRandomStart(SEXP n, SEXP K, SEXP hard, SEXP threads, SEXP times);
extern "C" SEXP RcorvalaScore(SEXP coefs, SEXP basisProd, SEXP fit, SEXP threads);
extern "C" SEXP RcorvalaKMeans(SEXP points, SEXP starts, SEXP iterations, SEXP threads);
extern "C" SEXP RcorvalaNearestCentres(SEXP coefs, SEXP products, SEXP offsets, SEXP sizes, SEXP threads);
extern "C" SEXP RcorvalaCurveMoments(SEXP coefs, SEXP basisProd);
extern "C" SEXP RcorvalaSparseFit(SEXP curves, SEXP basisProd, SEXP options, SEXP starts);
extern "C" SEXP RcorvalaSparseScore(SEXP curves, SEXP basisProd, SEXP fit);
extern "C" SEXP RcorvalaPca(SEXP coefs, SEXP basisProd, SEXP nbComponents, SEXP weights);
extern "C" SEXP RcorvalaMergeEntropy(SEXP tik, SEXP threads);
extern "C" SEXP RcorvalaProjections(SEXP coefs, SEXP directions, SEXP threads);
extern "C" SEXP RcorvalaShardedFit(SEXP coefs, SEXP basisProd, SEXP K, SEXP labels, SEXP sizes, SEXP options);

#define CALL_METHOD(name, nbArgs) \
  { #name, reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&name)), nbArgs }

static const R_CallMethodDef callMethods[] = {
    CALL_METHOD(RcorvalaMain, 2),
    CALL_METHOD(mfpcaCpp, 3),
    CALL_METHOD(RcorvalaCurveCache, 4),
    CALL_METHOD(RcorvalaReleaseCurveCache, 1),
    CALL_METHOD(RcorvalaRandomStart, 5),
    CALL_METHOD(RcorvalaScore, 4),
    CALL_METHOD(RcorvalaKMeans, 4),
    CALL_METHOD(RcorvalaNearestCentres, 5),
    CALL_METHOD(RcorvalaCurveMoments, 2),
    CALL_METHOD(RcorvalaSparseFit, 4),
    CALL_METHOD(RcorvalaSparseScore, 3),
    CALL_METHOD(RcorvalaPca, 4),
    CALL_METHOD(RcorvalaMergeEntropy, 2),
    CALL_METHOD(RcorvalaProjections, 3),
    CALL_METHOD(RcorvalaShardedFit, 6),
    {NULL, NULL, 0}};

extern "C" void R_init_Corvalane(DllInfo* dll) {
  R_registerRoutines(dll, NULL, callMethods, NULL, NULL);
  R_useDynamicSymbols(dll, TRUE);
  rowblocks::watchForks();
}
