// .Call entry point of the weighted multivariate functional PCA.

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "entry/Conversions.h"
#include "model/Model.h"
#include "model/ScaleExponent.h"

using namespace conversions;

extern "C" SEXP mfpcaCpp(SEXP inputSEXP, SEXP nbComponentsSEXP, SEXP weightsSEXP) {
  BEGIN_RCPP
  SEXP input = asS4(inputSEXP);
  const int nbComponents = readInt(nbComponentsSEXP);
  Eigen::VectorXd weights = readVector(weightsSEXP);
  Eigen::MatrixXd coefs = readMatrix(readSlot(input, "coefs"));
  Eigen::MatrixXd basisProd = readMatrix(readSlot(input, "basisProd"));
  readInt(readSlot(input, "K"));  // must be a number; the PCA does not use it
  const double thd = readDouble(readSlot(input, "thd"));

  // Inputs the analysis would otherwise read or write out of bounds with.
  const long n = coefs.rows();
  const long p = coefs.cols();
  if (nbComponents == NA_INTEGER || nbComponents < 1)
    rejectInput("nbComponents must be at least 1");
  if (weights.size() != n)
    rejectInput("weights has " + std::to_string(weights.size()) +
                " entries; it needs one per curve (" + std::to_string(n) + ")");
  for (long i = 0; i < n; ++i) {
    if (std::isnan(weights(i))) rejectInput("weights has missing values");
    if (std::isinf(weights(i))) rejectInput("weights has infinite values");
    if (weights(i) < 0.0) rejectInput("weights must not be negative");
  }
  // An empty basis leaves the eigen-solvers nothing to work on (they read
  // past an empty matrix), and non-finite data gives them undefined output.
  if (p == 0) rejectInput("coefs has no basis functions (columns)");
  if (basisProd.rows() != p || basisProd.cols() != p)
    rejectInput("basisProd must be " + std::to_string(p) + " x " + std::to_string(p) +
                " (one row and column per column of coefs), not " +
                std::to_string(basisProd.rows()) + " x " + std::to_string(basisProd.cols()));
  if (!coefs.allFinite()) rejectInput("coefs has missing or infinite values");
  if (!basisProd.allFinite()) rejectInput("basisProd has missing or infinite values");

  // Scores and harmonics are unit vectors, so only the eigenvalues carry the
  // power-of-two scale at which curves near the ends of the double range are
  // analysed.
  const int scaleExponent = powerOfTwoExponent(coefs);
  if (scaleExponent != 0) coefs = timesPowerOfTwo(coefs, -scaleExponent);
  // The PCA reads neither K nor thd; a model without clusters allocates no
  // per-cluster storage whatever K is.
  auto model = std::make_unique<Model>(coefs, basisProd, 0, thd);
  model->scaleExponent = scaleExponent;
  coefs.resize(0, 0);
  basisProd.resize(0, 0);
  model->computePcaWithHarmonics(nbComponents, weights);
  if (scaleExponent != 0) {
    model->pca.values = timesPowerOfTwo(model->pca.values, 2 * scaleExponent);
    if (!model->pca.values.allFinite())
      throw std::range_error(
          "the eigenvalues of the PCA are beyond the range of double precision (the curves' "
          "coefficients are too large): rescale the curves");
  }

  Rcpp::List result = Rcpp::List::create(
      Rcpp::Named("scores") = toR(model->pca.scores),
      Rcpp::Named("varprop") = toR(model->pca.varprop),
      Rcpp::Named("values") = toR(model->pca.values),
      Rcpp::Named("harmonics") = toR(model->pca.harmonics));
  model.reset();
  return result;
  END_RCPP
}
