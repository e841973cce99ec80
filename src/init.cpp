// Registration of the .Call entry points (src/entry). Dynamic lookup stays on, so
// .Call("mfpcaCpp", ..., PACKAGE = "Corvalane") keeps working too. Loading the library
// also registers its fork handler.

#include "model/kernels/RowBlocks.h"

#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

extern "C" SEXP RcorvalaMain(SEXP input, SEXP output);
extern "C" SEXP mfpcaCpp(SEXP input, SEXP nbComponents, SEXP weights);
extern "C" SEXP kmeansCpp(SEXP points, SEXP starts, SEXP iterations, SEXP threads);
extern "C" SEXP curveMomentsCpp(SEXP coefs, SEXP basisProd);
extern "C" SEXP minRowsPerThread(SEXP rows);

static const R_CallMethodDef callMethods[] = {
    {"RcorvalaMain", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&RcorvalaMain)), 2},
    {"mfpcaCpp", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&mfpcaCpp)), 3},
    {"kmeansCpp", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&kmeansCpp)), 4},
    {"curveMomentsCpp", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&curveMomentsCpp)), 2},
    {"minRowsPerThread", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&minRowsPerThread)), 1},
    {NULL, NULL, 0}};

extern "C" void R_init_Corvalane(DllInfo* dll) {
  R_registerRoutines(dll, NULL, callMethods, NULL, NULL);
  R_useDynamicSymbols(dll, TRUE);
  rowblocks::watchForks();
}
