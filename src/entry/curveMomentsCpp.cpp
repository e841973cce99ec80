// .Call entry point of the check that the curves vary: the coefficients
// (n x p doubles, read in place) and the Gram matrix; returns the mean
// squared norms of the centred curves and of the curves (see CurveMoments.h).

#include "entry/Conversions.h"
#include "model/CurveMoments.h"
#include "model/InputContract.h"

using namespace conversions;

extern "C" SEXP curveMomentsCpp(SEXP coefsSEXP, SEXP basisProdSEXP) {
  BEGIN_RCPP
  SEXP dim = Rf_getAttrib(coefsSEXP, R_DimSymbol);
  if (TYPEOF(coefsSEXP) != REALSXP || TYPEOF(dim) != INTSXP || Rf_length(dim) != 2 ||
      static_cast<double>(INTEGER(dim)[0]) * INTEGER(dim)[1] != static_cast<double>(Rf_xlength(coefsSEXP)))
    rejectInput("coefs must be a matrix of doubles");
  const Eigen::Map<const Eigen::MatrixXd> coefs(REAL(coefsSEXP), INTEGER(dim)[0], INTEGER(dim)[1]);
  const Eigen::MatrixXd basisProd = readMatrix(basisProdSEXP);
  requireCurveMatrices(coefs, basisProd);
  const CurveMoments moments = curveMoments(coefs, basisProd);
  return Rcpp::NumericVector::create(Rcpp::Named("spread") = moments.spread,
                                     Rcpp::Named("size") = moments.size);
  END_RCPP
}
