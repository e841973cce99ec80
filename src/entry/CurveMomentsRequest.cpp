// The check that the curves vary, for the clustering entry point: the
// coefficients (slot "coefs", n x p doubles, read in place) and the Gram
// matrix ("basisProd"); writes the mean squared norms of the centred curves
// and of the curves into "curveSpread" and "curveSize", and the number of
// curves at each binary scale into "curveScales" (see CurveMoments.h).

#include <cmath>

#include "entry/Conversions.h"
#include "entry/Requests.h"
#include "model/curves/CurveMoments.h"
#include "model/rules/InputContract.h"

using namespace conversions;

SEXP curveMomentsAndWrite(SEXP input, SEXP output) {
  Eigen::MatrixXd converted;
  const Eigen::Map<const Eigen::MatrixXd> coefs = viewMatrix(readSlot(input, "coefs"), converted);
  const Eigen::MatrixXd basisProd = readMatrix(readSlot(input, "basisProd"));
  requireCurveShapes(coefs, basisProd);
  const CurveMoments moments = curveMoments(coefs, basisProd);
  // a missing or infinite coefficient makes the moments so: only then is
  // the check of every coefficient worth its pass
  if (!std::isfinite(moments.spread) || !std::isfinite(moments.size))
    requireCurveMatrices(coefs, basisProd);
  writeSlot(output, "curveSpread", Rcpp::wrap(moments.spread));
  writeSlot(output, "curveSize", Rcpp::wrap(moments.size));
  if (hasSlot(output, "curveScales")) {
    const Eigen::VectorXi& counts = moments.scaleCounts;
    writeSlot(output, "curveScales", Rcpp::IntegerVector(counts.data(), counts.data() + counts.size()));
  }
  return output;
}
