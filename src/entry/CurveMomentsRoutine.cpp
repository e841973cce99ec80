// .Call routine of the check that the curves vary: the coefficients (n x p
// doubles, read in place) and the Gram matrix; returns the mean squared norms
// of the centred curves and of the curves (`spread`, `size`) and the number
// of curves at each binary scale (`scales`, see CurveMoments.h).

#include <cmath>

#include "entry/Conversions.h"
#include "entry/RoutineErrors.h"
#include "model/curves/CurveMoments.h"
#include "model/rules/InputContract.h"

using namespace conversions;

extern "C" SEXP RcorvalaCurveMoments(SEXP coefsSEXP, SEXP basisProdSEXP) {
  BEGIN_RCPP
  Eigen::MatrixXd converted;
  const Eigen::Map<const Eigen::MatrixXd> coefs = viewMatrix(coefsSEXP, converted);
  const Eigen::MatrixXd basisProd = readMatrix(basisProdSEXP);
  requireCurveShapes(coefs, basisProd);
  const CurveMoments moments = curveMoments(coefs, basisProd);
  // a missing or infinite coefficient makes the moments so: only then is
  // the check of every coefficient worth its pass
  if (!std::isfinite(moments.spread) || !std::isfinite(moments.size))
    requireCurveMatrices(coefs, basisProd);
  const Eigen::VectorXi& counts = moments.scaleCounts;
  return Rcpp::List::create(
      Rcpp::Named("spread") = moments.spread, Rcpp::Named("size") = moments.size,
      Rcpp::Named("scales") = Rcpp::IntegerVector(counts.data(), counts.data() + counts.size()));
  END_ROUTINE
}
