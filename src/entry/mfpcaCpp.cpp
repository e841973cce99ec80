// .Call entry point of the weighted multivariate functional PCA: reads the
// curves from the slots of `input` and the PCA's own arguments, analyses, and
// returns the scores, proportions, eigenvalues and harmonics as a list.
// RcorvalaPca, the routine mfpca() calls, takes the curves as arguments and
// returns, after these, what mfpca() adds: the oriented harmonics, their
// scores and the mean.

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "entry/Conversions.h"
#include "entry/RoutineErrors.h"
#include "model/rules/InputContract.h"
#include "model/mixture/Model.h"
#include "model/curves/ScaleExponent.h"

using namespace conversions;

namespace {

struct PcaInput {
  int nbComponents;
  Eigen::VectorXd weights;
  // The curves: a view of R's matrix when it holds doubles, else of
  // convertedCoefs, its copy as doubles.
  Eigen::MatrixXd convertedCoefs;
  Eigen::Map<const Eigen::MatrixXd> coefs{nullptr, 0, 0};
  Eigen::MatrixXd basisProd;
  double thd;

  PcaInput() = default;
  PcaInput(const PcaInput&) = delete;  // coefs may view convertedCoefs
  PcaInput& operator=(const PcaInput&) = delete;
};

void readCoefs(SEXP x, PcaInput& in) {
  const Eigen::Map<const Eigen::MatrixXd> view = viewMatrix(x, in.convertedCoefs);
  new (&in.coefs) Eigen::Map<const Eigen::MatrixXd>(view.data(), view.rows(), view.cols());
}

void readInput(SEXP input, SEXP nbComponents, SEXP weights, PcaInput& in) {
  in.nbComponents = readInt(nbComponents, "nbComponents");
  in.weights = readVector(weights);
  readCoefs(readSlot(input, "coefs"), in);
  in.basisProd = readMatrix(readSlot(input, "basisProd"));
  readInt(readSlot(input, "K"), "K");  // must be a number; the PCA does not use it
  in.thd = readDouble(readSlot(input, "thd"));
}

// The PCA reads no threshold; the model's constructor takes one.
constexpr double unusedThreshold = 0.2;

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

// What mfpca() returns beyond the analysis: the weighted mean, the harmonics
// with unit L2 norm (h' W h = 1), each signed so that its largest coefficient
// in absolute value (the first such) is positive, and the scores
// <x_i - mu, h_j> = (x_i - mu)' W h_j of every curve, weight 0 or not.
struct HarmonicResults {
  Eigen::VectorXd mean;
  Eigen::MatrixXd harmonics;
  Eigen::MatrixXd scores;
};

// The weights summing to 1; finite weights whose sum overflows are first
// divided by the largest. Weights of sum 0 (no curve analysed) leave the
// plain mean, so that the scores stay numbers.
Eigen::VectorXd unitSumWeights(Eigen::VectorXd w) {
  if (!std::isfinite(w.sum())) w /= w.maxCoeff();
  const double total = w.sum();
  if (!(total > 0.0)) return Eigen::VectorXd::Constant(w.size(), 1.0 / static_cast<double>(w.size()));
  return w / total;
}

void orientHarmonics(Eigen::MatrixXd& H, const Eigen::MatrixXd& basisProd) {
  for (Eigen::Index j = 0; j < H.cols(); ++j) {
    const double norm = std::sqrt(std::max(H.col(j).dot(basisProd * H.col(j)), 0.0));
    if (norm > 0.0) H.col(j) /= norm;
    if (H.rows() == 0) continue;
    Eigen::Index top = 0;
    H.col(j).cwiseAbs().maxCoeff(&top);
    if (H(top, j) < 0.0) H.col(j) = -H.col(j);
  }
}

// The curves are analysed at 2^-scaleExponent times their scale: the mean
// and the scores are scaled back, exactly.
HarmonicResults harmonicResults(const Model& model, const funPca& pca,
                                const Eigen::VectorXd& weights) {
  HarmonicResults out;
  const Eigen::Index q = std::min<Eigen::Index>(pca.values.size(), pca.harmonics.cols());
  out.harmonics = pca.harmonics.leftCols(q);
  orientHarmonics(out.harmonics, model.basisProd);
  const Eigen::VectorXd mean = model.coefs.transpose() * unitSumWeights(weights);
  const Eigen::MatrixXd product = model.basisProd * out.harmonics;  // W H, p x q
  out.scores.noalias() = model.coefs * product;
  out.scores.rowwise() -= (mean.transpose() * product);
  out.mean = mean;
  if (model.scaleExponent != 0) {
    out.mean = timesPowerOfTwo(out.mean, model.scaleExponent);
    out.scores = timesPowerOfTwo(out.scores, model.scaleExponent);
  }
  return out;
}

// Scores and harmonics are unit vectors, so only the eigenvalues carry the
// power-of-two scale at which curves near the ends of the double range are
// analysed. A matrix of doubles is viewed, not copied.
std::unique_ptr<Model> analyse(PcaInput& in) {
  const int scaleExponent = powerOfTwoExponent(in.coefs);
  // The PCA reads neither K nor thd; a model without clusters allocates no
  // per-cluster storage whatever K is.
  std::unique_ptr<Model> model;
  if (scaleExponent != 0)
    model = std::make_unique<Model>(timesPowerOfTwo(Eigen::MatrixXd(in.coefs), -scaleExponent),
                                    in.basisProd, 0, in.thd);
  else if (in.convertedCoefs.size() > 0)
    model = std::make_unique<Model>(std::move(in.convertedCoefs), in.basisProd, 0, in.thd);
  else
    model = std::make_unique<Model>(in.coefs, in.basisProd, 0, in.thd);
  model->scaleExponent = scaleExponent;
  in.convertedCoefs.resize(0, 0);
  model->computePcaWithHarmonics(in.nbComponents, in.weights);
  if (scaleExponent != 0) {
    model->pca.values = timesPowerOfTwo(model->pca.values, 2 * scaleExponent);
    if (!model->pca.values.allFinite())
      throw std::range_error(
          "the eigenvalues of the PCA are beyond the range of double precision (the curves' "
          "coefficients are too large): rescale the curves");
  }
  return model;
}

SEXP writeResult(const funPca& pca) {
  return Rcpp::List::create(Rcpp::Named("scores") = toR(pca.scores),
                            Rcpp::Named("varprop") = toR(pca.varprop),
                            Rcpp::Named("values") = toR(pca.values),
                            Rcpp::Named("harmonics") = toR(pca.harmonics));
}

SEXP writeResult(const funPca& pca, const HarmonicResults& harmonic) {
  return Rcpp::List::create(Rcpp::Named("scores") = toR(pca.scores),
                            Rcpp::Named("varprop") = toR(pca.varprop),
                            Rcpp::Named("values") = toR(pca.values),
                            Rcpp::Named("harmonics") = toR(pca.harmonics),
                            Rcpp::Named("orientedHarmonics") = toR(harmonic.harmonics),
                            Rcpp::Named("harmonicScores") = toR(harmonic.scores),
                            Rcpp::Named("mean") = toR(harmonic.mean));
}

}  // namespace

extern "C" SEXP mfpcaCpp(SEXP inputSEXP, SEXP nbComponentsSEXP, SEXP weightsSEXP) {
  BEGIN_RCPP
  SEXP input = asS4(inputSEXP);
  PcaInput in;
  readInput(input, nbComponentsSEXP, weightsSEXP, in);
  validate(in);
  const std::unique_ptr<Model> model = analyse(in);
  return writeResult(model->pca);
  END_RCPP
}

extern "C" SEXP RcorvalaPca(SEXP coefsSEXP, SEXP basisProdSEXP, SEXP nbComponentsSEXP, SEXP weightsSEXP) {
  BEGIN_RCPP
  PcaInput in;
  in.nbComponents = readInt(nbComponentsSEXP, "nbComponents");
  in.weights = readVector(weightsSEXP);
  readCoefs(coefsSEXP, in);
  in.basisProd = readMatrix(basisProdSEXP);
  in.thd = unusedThreshold;
  validate(in);
  const std::unique_ptr<Model> model = analyse(in);
  const HarmonicResults harmonic = harmonicResults(*model, model->pca, in.weights);
  return writeResult(model->pca, harmonic);
  END_ROUTINE
}
