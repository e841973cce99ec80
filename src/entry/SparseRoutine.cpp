// .Call routines of curves observed at few points, fitted (RcorvalaSparseFit)
// or scored under such a fit (RcorvalaSparseScore, one E-step) by the mixture
// of reduced-rank Gaussian processes. `curves` holds the B-spline values at
// every observed point (`design`, one row per point, curve after curve), the
// `values` and the points per curve (`counts`); `basisProd` is the basis'
// Gram matrix. A fit reads its `options` (K, nbInit, nbIterInit,
// nbIteration, epsilon, hard, threads, the `dimensions` to fit, one long run
// each, `startDimension` for the starts, `kmeansStart` and optionally
// `commonCovariance`, the forms) and its `starts` (posteriors or labels), and
// returns one list per form and dimension; the scoring returns one such list.

#include <cmath>
#include <string>
#include <vector>

#include "entry/Conversions.h"
#include "entry/RUnifSource.h"
#include "entry/RoutineErrors.h"
#include "model/kernels/PosteriorKernels.h"
#include "model/kernels/RowBlocks.h"
#include "model/sparse/SparseStrategy.h"

using namespace conversions;

namespace {

// Looks up a part of the `curves` list; the last argument is the name by which an error calls the
// list.
SEXP element(SEXP list, const char* name) { return listElement(list, name, "curves"); }

SEXP option(SEXP options, const char* name) { return listElement(options, name, "options"); }

// Lets an optional element be tested for before it is read, as listElement() refuses an absent
// one. A list without names has a NULL names attribute, which counts as not having the element.
bool hasElement(SEXP list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return false;
  for (R_xlen_t i = 0; i < Rf_xlength(names); ++i)
    if (std::string(CHAR(STRING_ELT(names, i))) == name) return true;
  return false;
}

// Reads the numbers as doubles and checks them before the cast, so that 3.0 becomes 3 while 2.5 is
// refused and not cut to 2.
Eigen::VectorXi readCounts(SEXP x, const char* name) {
  const Eigen::VectorXd v = readVector(x);
  Eigen::VectorXi out(v.size());
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    // The negated range test also catches NaN, and the upper bound keeps the cast within the range
    // of int.
    if (!(v(i) >= 0 && v(i) < 2147483647.0) || v(i) != std::floor(v(i)))
      rejectInput(std::string(name) + " must hold whole numbers of at least 0");
    out(i) = static_cast<int>(v(i));
  }
  return out;
}

// Copies the parts out of the R list and leaves their agreement with each other to
// makeSparseCurves(), whose complaint is passed on as an input error that names the argument.
sparse::SparseCurves readCurves(SEXP request, SEXP basisProdSEXP) {
  if (TYPEOF(request) != VECSXP) rejectInput("curves must be a list");
  const Eigen::MatrixXd design = readMatrix(element(request, "design"));
  const Eigen::VectorXd values = readVector(element(request, "values"));
  const Eigen::VectorXi counts = readCounts(element(request, "counts"), "curves$counts");
  const Eigen::MatrixXd basisProd = readMatrix(basisProdSEXP);
  try {
    return sparse::makeSparseCurves(design, values, counts, basisProd);
  } catch (const std::invalid_argument& e) {
    rejectInput(std::string("curves: ") + e.what());
  }
}

// A start: posteriors (n x K), or labels 1..K expanded to them.
Eigen::MatrixXd readStart(SEXP start, long n, int K, const std::string& name) {
  Eigen::MatrixXd tik;
  // An R matrix is taken as posteriors and anything else as labels, so labels stored as an n x 1
  // matrix are refused by the column check below unless K is 1.
  if (Rf_isMatrix(start)) {
    tik = readMatrix(start);
  } else {
    const Eigen::VectorXd labels = readVector(start);
    tik = Eigen::MatrixXd::Zero(labels.size(), K);
    for (Eigen::Index i = 0; i < labels.size(); ++i) {
      // NaN fails the range test and a fraction the floor test. With K = 3, label 2 becomes the
      // row 0, 1, 0.
      if (!(labels(i) >= 1 && labels(i) <= K) || labels(i) != std::floor(labels(i)))
        rejectInput(name + " as a partition must hold labels from 1 to K");
      tik(i, static_cast<Eigen::Index>(labels(i)) - 1) = 1.0;
    }
  }
  // This has to come before the loop, which reads n rows. It also catches a label vector of the
  // wrong length, as that gave `tik` one row per label.
  if (tik.rows() != n || tik.cols() != K || !tik.allFinite() || (tik.array() < 0).any())
    rejectInput(name + " must be " + std::to_string(n) + " x " + std::to_string(K) +
                " non-negative posteriors, or " + std::to_string(n) + " labels");
  for (Eigen::Index i = 0; i < n; ++i) {
    // Rows need not add up to 1 on input: weights 2, 1, 1 become 0.5, 0.25, 0.25. A row of zeros
    // is refused, since dividing by its sum would give NaN.
    const double sum = tik.row(i).sum();
    if (!(sum > 0)) rejectInput(name + ": row " + std::to_string(i + 1) + " has no weight");
    tik.row(i) /= sum;
  }
  return tik;
}

// One matrix per cluster, in cluster order, taken from the whitened coordinates of the fit back to
// those of the basis.
Rcpp::List harmonicsOf(const sparse::SparseCurves& curves, const sparse::SparseParameters& params) {
  Rcpp::List out(params.nbClusters());
  for (int k = 0; k < params.nbClusters(); ++k)
    out[k] = toR(Eigen::MatrixXd(curves.unwhiten(params.clusters[k].directions)));
  return out;
}

// Builds the R list of one fit or of one scoring. The first part is there for every result; the
// parameters and what depends on them follow only when the result is usable, so R code must expect
// them to be absent.
Rcpp::List resultOf(const sparse::SparseCurves& curves, const sparse::SparseFitResult& r) {
  const int K = r.params.nbClusters(), p = curves.p;
  Eigen::MatrixXd means(K, p);
  Eigen::MatrixXd variances = Eigen::MatrixXd::Zero(K, p);
  Eigen::VectorXd residuals(K);
  Eigen::VectorXi dims = Eigen::VectorXi::Constant(K, r.dimension);
  // A run marked empty, or one whose clusters or means do not have the expected sizes, has no
  // parameters to return. The loop below then does nothing.
  const bool usable = !r.empty && r.params.clusters.size() == static_cast<std::size_t>(K) &&
                      r.params.clusters.front().mean.size() == p;
  for (int k = 0; k < K && usable; ++k) {
    const auto& c = r.params.clusters[k];
    means.row(k) = curves.unwhiten(c.mean).transpose();
    // The row has p places but only as many variances as the cluster has directions; the rest stay
    // 0. With p = 5 and two variances it reads v1, v2, 0, 0, 0.
    variances.row(k).head(c.variances.size()) = c.variances.transpose();
    residuals(k) = c.residual;
  }
  const Eigen::VectorXi labels = mostLikelyClusters(r.tik);
  Rcpp::List out = Rcpp::List::create(
      Rcpp::Named("dimension") = r.dimension, Rcpp::Named("common") = r.common,
      Rcpp::Named("loglikelihood") = r.loglikelihood,
      Rcpp::Named("loglikTotal") = toR(r.loglikPath), Rcpp::Named("tik") = toR(r.tik),
      Rcpp::Named("cls") = toR(labels), Rcpp::Named("empty") = r.empty,
      Rcpp::Named("nbParameters") = r.nbParameters, Rcpp::Named("aic") = r.aic,
      Rcpp::Named("bic") = r.bic, Rcpp::Named("icl") = r.icl);
  // how the run stopped, and the clusters too small for their Gaussian
  const std::vector<DegenerateCluster> degenerate = flaggedClusters(r.tik, dims, r.common);
  // Assigning to a new name appends it to the Rcpp list, so the order of these lines is the order
  // of the elements in R.
  out["converged"] = r.stopReason == StopReason::converged;
  out["stopReason"] = std::string(stopReasonName(r.stopReason));
  out["stoppingRule"] = std::string(StoppingRule{}.name());
  out["degenerate"] = degenerateReasons(degenerate);
  out["degenerateClusters"] = degenerateClusterNumbers(degenerate);
  // Past this point the code reads `means`, `residuals` and the clusters, which are filled only
  // for a usable result.
  if (!usable) return out;
  out["dimensions"] = toR(dims);
  out["proportions"] = toR(Eigen::MatrixXd(r.params.proportions.transpose()));
  out["means"] = toR(means);
  out["harmonics"] = harmonicsOf(curves, r.params);
  out["V"] = toR(variances);
  out["residualVar"] = toR(residuals);
  out["noiseVar"] = r.params.noise;
  // Curves are columns in the fit; the transpose gives R one row per curve.
  out["reconstruction"] = toR(Eigen::MatrixXd(curves.unwhiten(r.reconstruction).transpose()));
  out["curveLoglik"] = toR(r.curveLogDensity);
  return out;
}

// The parameters of a fit, back in whitened coordinates.
sparse::SparseParameters readParameters(const sparse::SparseCurves& curves, SEXP fit) {
  if (TYPEOF(fit) != VECSXP) rejectInput("fit must be a list of fitted parameters");
  const auto part = [&](const char* name) { return listElement(fit, name, "fit"); };
  const Eigen::MatrixXd means = readMatrix(part("means"));
  const Eigen::VectorXd proportions = readVector(part("proportions"));
  const Eigen::MatrixXd variances = readMatrix(part("V"));
  const Eigen::VectorXd residuals = readVector(part("residualVar"));
  const Eigen::VectorXi dims = readCounts(part("dimensions"), "fit$dimensions");
  SEXP harmonics = part("harmonics");
  const long K = means.rows(), p = curves.p;
  // The type of `harmonics` is tested before its length, and all sizes are settled here, since the
  // loop below indexes each part by cluster without further checks.
  if (means.cols() != p || proportions.size() != K || variances.rows() != K || residuals.size() != K ||
      dims.size() != K || TYPEOF(harmonics) != VECSXP || Rf_xlength(harmonics) != K)
    rejectInput("fit: the parameters must have one entry per cluster, in the curves' basis");
  sparse::SparseParameters params;
  params.proportions = proportions;
  params.noise = readDouble(part("noiseVar"));
  for (long k = 0; k < K; ++k) {
    sparse::SparseCluster c;
    const Eigen::MatrixXd h = readMatrix(VECTOR_ELT(harmonics, k));
    // Wider matrices are accepted and only their first d_k columns used, which suits the
    // zero-padded `V` that resultOf() writes: with d_k = 2 and p = 5, the last three entries are
    // ignored.
    if (h.rows() != p || h.cols() < dims(k) || variances.cols() < dims(k))
      rejectInput("fit$harmonics must hold p x d_k matrices");
    // whiten() undoes the unwhiten() of resultOf(), so the E-step sees the parameters in the
    // coordinates it was fitted in.
    c.mean = curves.whiten(means.row(k).transpose());
    c.directions = curves.whiten(h.leftCols(dims(k)));
    c.variances = variances.row(k).head(dims(k)).transpose();
    c.residual = residuals(k);
    params.clusters.push_back(c);
  }
  return params;
}

}  // namespace

// Runs one E-step under the given parameters and wraps it as a fit result, so that resultOf()
// serves both routines. Fields not set here keep the defaults of SparseFitResult, so they say
// nothing about how the original fit went.
extern "C" SEXP RcorvalaSparseScore(SEXP curvesSEXP, SEXP basisProdSEXP, SEXP fitSEXP) {
  BEGIN_RCPP
  const sparse::SparseCurves curves = readCurves(curvesSEXP, basisProdSEXP);
  const sparse::SparseParameters params = readParameters(curves, fitSEXP);
  const sparse::EStepResult e = sparse::expectation(curves, params, nullptr, true);
  sparse::SparseFitResult r;
  r.params = params;
  r.tik = e.tik;
  r.curveLogDensity = e.curveLogDensity;
  r.reconstruction = e.reconstruction;
  r.loglikelihood = e.loglikelihood;
  r.dimension = params.clusters.empty() ? 0 : static_cast<int>(params.clusters.front().directions.cols());
  return resultOf(curves, r);
  END_ROUTINE
}

// Reads and checks every option and start before any fitting begins, then runs all the requested
// fits in one call and converts them in the order they come back.
extern "C" SEXP RcorvalaSparseFit(SEXP curvesSEXP, SEXP basisProdSEXP, SEXP optionsSEXP,
                                  SEXP startsSEXP) {
  BEGIN_RCPP
  Rcpp::RNGScope rngScope;
  const sparse::SparseCurves curves = readCurves(curvesSEXP, basisProdSEXP);
  const long n = curves.nbCurves();
  if (TYPEOF(optionsSEXP) != VECSXP) rejectInput("options must be a list");
  sparse::SparseFitOptions options;
  options.K = readInt(option(optionsSEXP, "K"), "K");
  options.nbInit = readInt(option(optionsSEXP, "nbInit"), "nbInit");
  options.nbIterInit = readInt(option(optionsSEXP, "nbIterInit"), "nbIterInit");
  options.nbIteration = readInt(option(optionsSEXP, "nbIteration"), "nbIteration");
  options.epsilon = readDouble(option(optionsSEXP, "epsilon"));
  options.hard = readBool(option(optionsSEXP, "hard"), "hard");
  // More clusters than curves are refused. This check precedes the reading of the starts, which
  // use K as their number of columns.
  if (options.K == NA_INTEGER || options.K < 1 || options.K > n)
    rejectInput("K must be from 1 to the number of curves (" + std::to_string(n) + ")");
  // Zero random starts are allowed here; whether another start makes up for them is known only
  // once the starts are read.
  if (options.nbInit == NA_INTEGER || options.nbInit < 0) rejectInput("nbInit must be at least 0");
  if (options.nbIterInit == NA_INTEGER || options.nbIterInit < 1) rejectInput("nbIterInit must be at least 1");
  if (options.nbIteration == NA_INTEGER || options.nbIteration < 1) rejectInput("nbIteration must be at least 1");
  // A NaN would make each comparison with epsilon false. Other values, infinite ones included, are
  // accepted.
  if (std::isnan(options.epsilon)) rejectInput("epsilon is NaN");
  const Eigen::VectorXi dims = readCounts(option(optionsSEXP, "dimensions"), "dimensions");
  if (dims.size() < 1) rejectInput("dimensions must name at least one dimension");
  options.dimensions.assign(dims.data(), dims.data() + dims.size());
  // With p = 6 basis functions the largest dimension accepted is 5. A dimension of 0 passes as
  // well.
  for (int d : options.dimensions)
    if (d > curves.p - 1)
      rejectInput("dimensions must be below the number of basis functions (" + std::to_string(curves.p) + ")");
  options.startDimension = readInt(option(optionsSEXP, "startDimension"), "startDimension");
  if (options.startDimension == NA_INTEGER || options.startDimension < 0)
    rejectInput("startDimension must be at least 0");
  options.kmeansStart = readBool(option(optionsSEXP, "kmeansStart"), "kmeansStart");
  const int threads = readInt(option(optionsSEXP, "threads"), "threads");
  if (threads == NA_INTEGER || threads < 1) rejectInput("threads must be at least 1");
  options.threads = rowblocks::usableThreads(threads);
  // When the element is absent, the forms that SparseFitOptions sets by default are kept.
  if (hasElement(optionsSEXP, "commonCovariance")) {
    SEXP forms = option(optionsSEXP, "commonCovariance");
    if (TYPEOF(forms) != LGLSXP || Rf_xlength(forms) < 1)
      rejectInput("commonCovariance must be TRUE, FALSE or both");
    // The defaults must go first, or the forms asked for would be added to them. TRUE, FALSE asks
    // for both forms, in that order.
    options.commonCovariance.clear();
    for (R_xlen_t j = 0; j < Rf_xlength(forms); ++j) {
      // R stores NA as a nonzero int, so without this test it would count as TRUE below.
      if (LOGICAL(forms)[j] == NA_LOGICAL) rejectInput("commonCovariance must not be NA");
      options.commonCovariance.push_back(LOGICAL(forms)[j] != 0);
    }
  }
  if (TYPEOF(startsSEXP) != VECSXP) rejectInput("starts must be a list");
  // The label handed over counts from 1 as R does, so an error in the first start names
  // starts[[1]].
  for (R_xlen_t s = 0; s < Rf_xlength(startsSEXP); ++s)
    options.extraStarts.push_back(
        readStart(VECTOR_ELT(startsSEXP, s), n, options.K, "starts[[" + std::to_string(s + 1) + "]]"));
  // With K = 1 no start is needed, since every curve can only belong to the one cluster.
  if (options.nbInit == 0 && options.extraStarts.empty() && !options.kmeansStart && options.K > 1)
    rejectInput("nbInit = 0 needs a start of your own or the k-means start");

  // The RNGScope at the top of the routine loads the state of R's generator and stores it back on
  // leaving, so draws from R's generator in between follow set.seed().
  RUnifSource random;
  const std::vector<sparse::SparseFitResult> fits =
      sparse::fitSparseMixture(curves, options, random, checkInterrupt);
  Rcpp::List out(static_cast<R_xlen_t>(fits.size()));
  for (std::size_t j = 0; j < fits.size(); ++j) out[j] = resultOf(curves, fits[j]);
  return out;
  END_ROUTINE
}
