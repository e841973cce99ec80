// .Call entry point making the cache of checked and whitened curves that the
// engine calls of one clustering call share (slot curveCache of the input).

#include "entry/CurveCacheEntry.h"

#include <Rcpp.h>

#include <new>
#include <stdexcept>

#include "entry/Conversions.h"
#include "model/rules/InputContract.h"
#include "model/curves/ScaleExponent.h"
#include "model/kernels/RowBlocks.h"

using namespace conversions;

namespace {

SEXP cacheTag() { return Rf_install("CorvalaneCurveCache"); }

void releaseCache(SEXP pointer) {
  delete static_cast<WhitenedCurvesCache*>(R_ExternalPtrAddr(pointer));
  R_ClearExternalPtr(pointer);
}

// The curves checked as a fit checks them and whitened for every share in
// `shares`, as the fit would whiten them: at the scale it fits them at.
// Curves the fit would refuse, or that are not a matrix of doubles (a fit
// converts those into a copy of its own), leave the cache empty: every fit
// then checks and whitens them itself.
void fillCache(WhitenedCurvesCache& cache, SEXP coefsSEXP, SEXP basisProdSEXP, SEXP sharesSEXP,
               int threads) {
  Eigen::MatrixXd converted;
  Eigen::Map<const Eigen::MatrixXd> coefs(nullptr, 0, 0);
  Eigen::MatrixXd basisProd;
  try {
    const Eigen::Map<const Eigen::MatrixXd> view = viewMatrix(coefsSEXP, converted);
    new (&coefs) Eigen::Map<const Eigen::MatrixXd>(view.data(), view.rows(), view.cols());
    basisProd = readMatrix(basisProdSEXP);
    if (converted.size() > 0 || coefs.rows() == 0) return;
    requireCurveMatrices(coefs, basisProd);
  } catch (const std::exception&) {
    return;
  }
  const Eigen::VectorXd shares = readVector(sharesSEXP);
  const int scaleExponent = powerOfTwoExponent(coefs);
  cache.bind(coefs, basisProd, scaleExponent);
  const Eigen::MatrixXd scaled =
      scaleExponent != 0 ? timesPowerOfTwo(Eigen::MatrixXd(coefs), -scaleExponent) : Eigen::MatrixXd();
  const Eigen::Ref<const Eigen::MatrixXd> fitted =
      scaleExponent != 0 ? Eigen::Ref<const Eigen::MatrixXd>(scaled) : Eigen::Ref<const Eigen::MatrixXd>(coefs);
  // A share that cannot be whitened (or for which memory is short) is left
  // to the fits, which then stop with their own message.
  for (Eigen::Index s = 0; s < shares.size(); ++s) {
    if (cache.whitened(shares(s))) continue;
    try {
      cache.store(shares(s), whitenCurves(fitted, basisProd, shares(s), threads));
    } catch (const std::exception&) {
    }
  }
}

}  // namespace

WhitenedCurvesCache* curveCacheOf(SEXP pointer) {
  if (TYPEOF(pointer) != EXTPTRSXP || R_ExternalPtrTag(pointer) != cacheTag()) return nullptr;
  return static_cast<WhitenedCurvesCache*>(R_ExternalPtrAddr(pointer));
}

// Frees what the cache holds now, rather than when R collects the pointer
// (R does not count memory it did not allocate).
extern "C" SEXP RcorvalaReleaseCurveCache(SEXP pointer) {
  if (curveCacheOf(pointer) != nullptr) releaseCache(pointer);
  return R_NilValue;
}

extern "C" SEXP RcorvalaCurveCache(SEXP coefs, SEXP basisProd, SEXP shares, SEXP threads) {
  BEGIN_RCPP
  const int nbThreads = readInt(threads, "threads");
  if (nbThreads == NA_INTEGER || nbThreads < 1) rejectInput("threads must be at least 1");
  auto cache = std::make_unique<WhitenedCurvesCache>();
  fillCache(*cache, coefs, basisProd, shares, rowblocks::usableThreads(nbThreads));
  Rcpp::Shield<SEXP> pointer(R_MakeExternalPtr(cache.get(), cacheTag(), R_NilValue));
  cache.release();
  R_RegisterCFinalizerEx(pointer, releaseCache, TRUE);
  return pointer;
  END_RCPP
}
