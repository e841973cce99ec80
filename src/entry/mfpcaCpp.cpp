// .Call entry point of the weighted multivariate functional PCA: reads the
// curves from the slots of `input` and the PCA's own arguments, analyses, and
// returns the scores, proportions, eigenvalues and harmonics as a list.

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "entry/Conversions.h"
#include "model/InputContract.h"
#include "model/Model.h"
#include "model/ScaleExponent.h"

using namespace conversions;

namespace {

struct PcaInput {
  int nbComponents;
  Eigen::VectorXd weights;
  Eigen::MatrixXd coefs;
  Eigen::MatrixXd basisProd;
  double thd;
};

PcaInput readInput(SEXP input, SEXP nbComponents, SEXP weights) {
  PcaInput in;
  in.nbComponents = readInt(nbComponents, "nbComponents");
  in.weights = readVector(weights);
  in.coefs = readMatrix(readSlot(input, "coefs"));
  in.basisProd = readMatrix(readSlot(input, "basisProd"));
  readInt(readSlot(input, "K"), "K");  // must be a number; the PCA does not use it
  in.thd = readDouble(readSlot(input, "thd"));
  return in;
}

// Inputs the analysis would otherwise read or write out of bounds with.
void validate(const PcaInput& in) {
  const long n = in.coefs.rows();
  if (in.nbComponents == NA_INTEGER || in.nbComponents < 1)
    rejectInput("nbComponents must be at least 1");
  if (in.weights.size() != n)
    rejectInput("weights has " + std::to_string(in.weights.size()) +
                " entries; it needs one per curve (" + std::to_string(n) + ")");
  for (long i = 0; i < n; ++i) {
    if (std::isnan(in.weights(i))) rejectInput("weights has missing values");
    if (std::isinf(in.weights(i))) rejectInput("weights has infinite values");
    if (in.weights(i) < 0.0) rejectInput("weights must not be negative");
  }
  if (std::isnan(in.thd)) rejectInput("thd is NaN");
  requireThreshold(in.thd);
  requireCurveMatrices(in.coefs, in.basisProd);
}

// Scores and harmonics are unit vectors, so only the eigenvalues carry the
// power-of-two scale at which curves near the ends of the double range are
// analysed.
funPca analyse(PcaInput& in) {
  const int scaleExponent = powerOfTwoExponent(in.coefs);
  if (scaleExponent != 0) in.coefs = timesPowerOfTwo(in.coefs, -scaleExponent);
  // The PCA reads neither K nor thd; a model without clusters allocates no
  // per-cluster storage whatever K is.
  auto model = std::make_unique<Model>(in.coefs, in.basisProd, 0, in.thd);
  model->scaleExponent = scaleExponent;
  in.coefs.resize(0, 0);
  in.basisProd.resize(0, 0);
  model->computePcaWithHarmonics(in.nbComponents, in.weights);
  if (scaleExponent != 0) {
    model->pca.values = timesPowerOfTwo(model->pca.values, 2 * scaleExponent);
    if (!model->pca.values.allFinite())
      throw std::range_error(
          "the eigenvalues of the PCA are beyond the range of double precision (the curves' "
          "coefficients are too large): rescale the curves");
  }
  return std::move(model->pca);
}

SEXP writeResult(const funPca& pca) {
  return Rcpp::List::create(Rcpp::Named("scores") = toR(pca.scores),
                            Rcpp::Named("varprop") = toR(pca.varprop),
                            Rcpp::Named("values") = toR(pca.values),
                            Rcpp::Named("harmonics") = toR(pca.harmonics));
}

}  // namespace

extern "C" SEXP mfpcaCpp(SEXP inputSEXP, SEXP nbComponentsSEXP, SEXP weightsSEXP) {
  BEGIN_RCPP
  SEXP input = asS4(inputSEXP);
  PcaInput in = readInput(input, nbComponentsSEXP, weightsSEXP);
  validate(in);
  const funPca pca = analyse(in);
  return writeResult(pca);
  END_RCPP
}
