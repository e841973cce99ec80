// .Call routine of the scoring of new curves under a projection fit: the
// curves' coefficients (n x p, read in place), the Gram matrix, the fit's
// parameters (a list: means, harmonics, V, residualVar, priorProportions,
// dimensions, and with a common subspace subspace, subspaceCentre,
// outsideVar and outsideHarmonics) and the threads. One E-step, no fit.
// Returns the posteriors `tik` (rows named as the curves, columns 1 to K),
// the labels `cls`, each curve's log mixture density `curveLoglik` and the
// `rank` of the function space. Curves with missing or infinite
// coefficients are refused with the class corvalaneNonFiniteCurvesError.

#include <stdexcept>
#include <string>

#include "entry/Conversions.h"
#include "entry/RoutineErrors.h"
#include "model/rules/InputContract.h"
#include "model/kernels/RowBlocks.h"
#include "model/projection/ProjectionPrediction.h"

using namespace conversions;

namespace {

// The element of the fit's list; "fit has no element ..." when absent.
SEXP fitElement(SEXP list, const char* name) { return listElement(list, name, "fit"); }

ProjectionFitParameters readFitParameters(SEXP list) {
  if (TYPEOF(list) != VECSXP) rejectInput("fit must be a list of fitted parameters");
  ProjectionFitParameters fit;
  fit.means = readMatrix(fitElement(list, "means"));
  SEXP harmonics = fitElement(list, "harmonics");
  if (TYPEOF(harmonics) != VECSXP) rejectInput("fit$harmonics must be a list of matrices");
  for (R_xlen_t k = 0; k < Rf_xlength(harmonics); ++k)
    fit.harmonics.push_back(readMatrix(VECTOR_ELT(harmonics, k)));
  fit.scoresVar = readMatrix(fitElement(list, "V"));
  fit.residualVar = readVector(fitElement(list, "residualVar"));
  fit.priorProportions = readMatrix(fitElement(list, "priorProportions"));
  fit.dimensions = truncateTowardZero(readVector(fitElement(list, "dimensions")), "fit$dimensions");
  fit.subspace = readMatrix(fitElement(list, "subspace"));
  if (fit.subspace.size() > 0) {
    fit.subspaceCentre = readVector(fitElement(list, "subspaceCentre"));
    fit.outsideVar = readVector(fitElement(list, "outsideVar"));
    fit.outsideHarmonics = readMatrix(fitElement(list, "outsideHarmonics"));
  }
  return fit;
}

}  // namespace

extern "C" SEXP RcorvalaScore(SEXP coefsSEXP, SEXP basisProdSEXP, SEXP fitSEXP, SEXP threadsSEXP) {
  BEGIN_RCPP
  Eigen::MatrixXd converted;
  const Eigen::Map<const Eigen::MatrixXd> coefs = viewMatrix(coefsSEXP, converted);
  const Eigen::MatrixXd basisProd = readMatrix(basisProdSEXP);
  const int threads = readInt(threadsSEXP, "threads");
  if (threads == NA_INTEGER || threads < 1) rejectInput("threads must be at least 1");
  requireCurveShapes(coefs, basisProd);
  const ProjectionFitParameters fit = readFitParameters(fitSEXP);
  const long n = coefs.rows(), K = fit.means.rows();
  // every entry is written by the scoring
  Rcpp::NumericMatrix tik(Rcpp::no_init(n, K));
  Rcpp::IntegerVector labels(Rcpp::no_init(n));
  Rcpp::NumericVector logDensity(Rcpp::no_init(n));
  Eigen::Map<Eigen::MatrixXd> tikView(tik.begin(), n, K);
  Eigen::Map<Eigen::VectorXi> labelView(labels.begin(), n);
  Eigen::Map<Eigen::VectorXd> logDensityView(logDensity.begin(), n);
  int rank = 0;
  try {
    rank = scoreNewCurves(coefs, basisProd, fit, rowblocks::usableThreads(threads), tikView,
                          labelView, logDensityView);
  } catch (const std::invalid_argument& e) {
    // the scoring's own pass is the one that checks every coefficient
    if (!coefs.allFinite()) throw routines::ClassedError(e.what(), "corvalaneNonFiniteCurvesError", true);
    throw;
  }
  // the curves' names, and the clusters' numbers
  SEXP coefNames = Rf_getAttrib(coefsSEXP, R_DimNamesSymbol);
  Rcpp::CharacterVector clusters(K);
  for (long k = 0; k < K; ++k) clusters[k] = std::to_string(k + 1);
  tik.attr("dimnames") = Rcpp::List::create(
      TYPEOF(coefNames) == VECSXP ? VECTOR_ELT(coefNames, 0) : R_NilValue, clusters);
  return Rcpp::List::create(Rcpp::Named("tik") = tik, Rcpp::Named("cls") = labels,
                            Rcpp::Named("curveLoglik") = logDensity, Rcpp::Named("rank") = rank);
  END_ROUTINE
}
