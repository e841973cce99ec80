// .Call entry point of the clustering: reads the curves and the options from
// the slots of `input`, fits, and writes the twelve results into `output`.
// Slot knownLabels (one per curve, 0 unknown) makes the fit semi-supervised.
// An input whose slot asks for it is served instead of fitted (Requests.h):
// new curves scored under a fit, the k-means start, the check of the curves.

#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "entry/Conversions.h"
#include "entry/CurveCacheEntry.h"
#include "entry/RUnifSource.h"
#include "entry/Requests.h"
#include "estimation/EMAlgo.h"
#include "estimation/SimpleStrategy.h"
#include "model/rules/InputContract.h"
#include "model/mixture/Model.h"
#include "model/curves/ScaleExponent.h"
#include "model/scoring/ScoringChoice.h"
#include "model/kernels/RowBlocks.h"
#include "model/projection/ProjectionPrediction.h"
#include "model/projection/ProjectionScoring.h"

using namespace conversions;

namespace {

struct ClusteringInput {
  // The curves: a view of R's matrix when it holds doubles, else of
  // convertedCoefs, its copy as doubles.
  Eigen::MatrixXd convertedCoefs;
  Eigen::Map<const Eigen::MatrixXd> coefs{nullptr, 0, 0};
  Eigen::MatrixXd basisProd;
  int K;
  double thd;
  double epsilon;
  int nbInit;
  int nbIterInit;
  int nbIteration;
  bool increaseDimension;
  bool hard;
  Eigen::VectorXd fixedDimension;
  // Read only when the input object has the slot; without it, the fit is the
  // eigenvector scoring from random starts alone.
  ScoringRule scoring = ScoringRule::eigenvector;
  Eigen::MatrixXd startTik;  // one more start after the random ones
  std::vector<ExtraStart> extraStarts;  // more starts, after startTik
  bool relativeTolerance = false;            // epsilon bounds |change| / |L|
  ProjectionForm form;
  int threads = 1;
  Eigen::VectorXd knownLabels;  // one per curve, 0 unknown; empty: no curve known
  // Slot curveCache: the checks and the whitening of these curves by an
  // earlier call, shared (null: none; served only when it holds these curves).
  WhitenedCurvesCache* cache = nullptr;
  bool cached = false;  // cache holds these curves, checked

  ClusteringInput() = default;
  ClusteringInput(const ClusteringInput&) = delete;  // coefs may view convertedCoefs
  ClusteringInput& operator=(const ClusteringInput&) = delete;
};

void readCoefs(SEXP x, ClusteringInput& in) {
  const Eigen::Map<const Eigen::MatrixXd> view = viewMatrix(x, in.convertedCoefs);
  new (&in.coefs) Eigen::Map<const Eigen::MatrixXd>(view.data(), view.rows(), view.cols());
}

// Whether the input has the slot, set (the class default, length 0, is unset).
bool hasSetSlot(SEXP input, const char* name) {
  return hasSlot(input, name) && Rf_length(readSlot(input, name)) > 0;
}

// A start: a matrix of posteriors, or a partition (a vector of labels 1..K,
// one per curve, which neither R nor this entry expands: the strategy makes
// its posteriors when it runs it).
ExtraStart readStart(SEXP start, int K, const std::string& name) {
  if (Rf_isMatrix(start) || (TYPEOF(start) != INTSXP && TYPEOF(start) != REALSXP))
    return ExtraStart(readMatrix(start));
  const Eigen::VectorXd values = readVector(start);
  if (K == NA_INTEGER || K < 1 || K > values.size())
    rejectInput(name + " as a partition needs K from 1 to its " + std::to_string(values.size()) + " curves");
  Eigen::VectorXi labels(values.size());
  for (Eigen::Index i = 0; i < values.size(); ++i) {
    const double label = values(i);
    if (!(label >= 1 && label <= K) || label != static_cast<int>(label))
      rejectInput(name + " as a partition must hold labels from 1 to K = " + std::to_string(K));
    labels(i) = static_cast<int>(label);
  }
  return ExtraStart::partition(std::move(labels));
}

// The options of the newer input classes; absent slots keep the specified fit.
void readFormAndStarts(SEXP input, ClusteringInput& in) {
  if (hasSetSlot(input, "dimensionRule")) {
    const std::string rule = readString(readSlot(input, "dimensionRule"));
    if (!dimensionRuleNamed(rule, in.form.dimensionRule))
      rejectInput("dimensionRule must be \"screeBic\", \"bic\" or \"scree\", not \"" + rule + "\"");
  }
  if (hasSetSlot(input, "commonCovariance"))
    in.form.commonCovariance = readBool(readSlot(input, "commonCovariance"), "commonCovariance");
  if (hasSetSlot(input, "relativeTolerance"))
    in.relativeTolerance = readBool(readSlot(input, "relativeTolerance"), "relativeTolerance");
  if (hasSetSlot(input, "knownLabels")) in.knownLabels = readVector(readSlot(input, "knownLabels"));
  if (hasSlot(input, "curveCache")) in.cache = curveCacheOf(readSlot(input, "curveCache"));
  if (hasSlot(input, "extraStarts")) {
    SEXP starts = readSlot(input, "extraStarts");
    if (TYPEOF(starts) != VECSXP) rejectInput("extraStarts must be a list of matrices or partitions");
    for (R_xlen_t s = 0; s < Rf_xlength(starts); ++s)
      in.extraStarts.push_back(
          readStart(VECTOR_ELT(starts, s), in.K, "extraStarts[[" + std::to_string(s + 1) + "]]"));
  }
}

void readInput(SEXP input, ClusteringInput& in) {
  readCoefs(readSlot(input, "coefs"), in);
  in.basisProd = readMatrix(readSlot(input, "basisProd"));
  in.K = readInt(readSlot(input, "K"), "K");
  in.thd = readDouble(readSlot(input, "thd"));
  in.epsilon = readDouble(readSlot(input, "epsilon"));
  in.nbInit = readInt(readSlot(input, "nbInit"), "nbInit");
  in.nbIterInit = readInt(readSlot(input, "nbIterInit"), "nbIterInit");
  in.nbIteration = readInt(readSlot(input, "nbIteration"), "nbIteration");
  in.increaseDimension = readBool(readSlot(input, "increaseDimension"), "increaseDimension");
  in.hard = readBool(readSlot(input, "hard"), "hard");
  in.fixedDimension = readVector(readSlot(input, "fixedDimension"));
  // A slot left at its class default (length 0) keeps the default.
  if (hasSlot(input, "scoring") && Rf_length(readSlot(input, "scoring")) > 0) {
    const std::string scoring = readString(readSlot(input, "scoring"));
    if (!scoringRuleNamed(scoring, in.scoring))
      rejectInput("scoring must be \"projection\" or \"eigenvector\", not \"" + scoring + "\"");
  }
  if (hasSlot(input, "commonResidual") && Rf_length(readSlot(input, "commonResidual")) > 0)
    in.form.commonResidual = readBool(readSlot(input, "commonResidual"), "commonResidual");
  if (hasSlot(input, "subspaceVariance") && Rf_length(readSlot(input, "subspaceVariance")) > 0)
    in.form.subspaceVariance = readDouble(readSlot(input, "subspaceVariance"));
  if (hasSlot(input, "startTik")) in.startTik = readMatrix(readSlot(input, "startTik"));
  if (hasSlot(input, "threads") && Rf_length(readSlot(input, "threads")) > 0)
    in.threads = readInt(readSlot(input, "threads"), "threads");
  readFormAndStarts(input, in);
}

void requireAtLeastOne(int value, const char* name) {
  if (value == NA_INTEGER) rejectInput(std::string(name) + " is NA; it must be a whole number of at least 1");
  requirePositiveCount(value, name);
}

// A start's posteriors: one row per curve, one column per cluster, usable numbers.
void validateStart(const Eigen::MatrixXd& start, long n, int K, const std::string& name) {
  if (start.rows() != n || start.cols() != K)
    rejectInput(name + " must be " + std::to_string(n) + " x " + std::to_string(K) +
                " (one row per curve, one column per cluster)");
  if (!start.allFinite() || (start.array() < 0.0).any())
    rejectInput(name + " must hold non-negative finite numbers");
}

// Posterior probabilities: each row sums to 1, up to rounding. A row of zeros,
// or one scaled far down, gives the curve no usable weight in any cluster,
// and every fit from that start fails for the start's sake, not the data's.
void requirePosteriorRows(const Eigen::MatrixXd& startTik, const std::string& name) {
  Eigen::VectorXd sums = startTik.col(0);  // column by column: contiguous, vectorised
  for (Eigen::Index k = 1; k < startTik.cols(); ++k) sums += startTik.col(k);
  for (long i = 0; i < sums.size(); ++i)
    if (!(std::fabs(sums(i) - 1.0) <= 1e-6)) {
      char text[32];
      std::snprintf(text, sizeof text, "%.3g", sums(i));
      rejectInput(name + " is out of range: row " + std::to_string(i + 1) + " sums to " + text +
                  ", not 1; each row must hold a curve's posterior probabilities");
    }
}

// Inputs that would make the fit read out of bounds or compute nothing but NaN.
void validate(const ClusteringInput& in) {
  requireAtLeastOne(in.K, "K");
  if (in.nbInit == NA_INTEGER) requireAtLeastOne(in.nbInit, "nbInit");
  requireStartCount(in.nbInit, in.startTik.size() > 0 || !in.extraStarts.empty());
  requireAtLeastOne(in.nbIterInit, "nbIterInit");
  requireAtLeastOne(in.nbIteration, "nbIteration");
  requireAtLeastOne(in.threads, "threads");
  const long n = in.coefs.rows();
  if (n == 0) rejectInput("coefs has no curves (rows)");
  // Curves a cache holds passed this check when it was made.
  if (in.cached) requireCurveShapes(in.coefs, in.basisProd);
  else requireCurveMatrices(in.coefs, in.basisProd);
  // Beyond n a cluster can only be empty; a huge K would also allocate K
  // per-cluster records before anything failed.
  if (in.K > n)
    rejectInput("K must be at most " + std::to_string(n) + " (the number of curves), not " +
                std::to_string(in.K));
  if (std::isnan(in.thd)) rejectInput("thd is NaN");
  requireThreshold(in.thd);
  if (std::isnan(in.epsilon)) rejectInput("epsilon is NaN");
  if (!(in.form.subspaceVariance > 0.0 && in.form.subspaceVariance <= 1.0))
    rejectInput("subspaceVariance must be in (0, 1]");
  if (in.startTik.size() > 0) {
    validateStart(in.startTik, n, in.K, "startTik");
    requirePosteriorRows(in.startTik, "startTik");
  }
  for (std::size_t s = 0; s < in.extraStarts.size(); ++s) {
    const std::string name = "extraStarts[[" + std::to_string(s + 1) + "]]";
    const ExtraStart& start = in.extraStarts[s];
    if (start.isPartition()) {
      if (start.labels.size() != n)
        rejectInput(name + " as a partition must give one label per curve (" + std::to_string(n) + ")");
      continue;
    }
    validateStart(start.posteriors, n, in.K, name);
    requirePosteriorRows(start.posteriors, name);
  }
  if (in.knownLabels.size() > 0) {
    if (in.knownLabels.size() != n)
      rejectInput("knownLabels must give one label per curve (" + std::to_string(n) + "), not " +
                  std::to_string(in.knownLabels.size()));
    for (long i = 0; i < n; ++i) {
      const double label = in.knownLabels(i);
      if (!(label >= 0 && label <= in.K) || label != static_cast<int>(label))
        rejectInput("knownLabels must hold 0 (unknown) or a cluster from 1 to K = " +
                    std::to_string(in.K) + " (entry " + std::to_string(i + 1) + ")");
    }
  }
  const long nbFixed = in.fixedDimension.size();
  if (nbFixed > 0) {
    requireOneDimensionPerCluster(nbFixed, in.K);
    for (long k = 0; k < nbFixed; ++k)
      if (!(in.fixedDimension(k) > -1.0))  // truncation toward zero keeps (-1, 0) at 0
        rejectInput("fixedDimension must hold non-negative numbers (entry " +
                    std::to_string(k + 1) + ")");
  }
}

// The fit holds about this many n x K matrices of doubles at once: the
// posteriors, the log densities and the posteriors of the log-likelihood, the
// best state's and the best start's posteriors, and the result handed to R.
constexpr double nbCurveByClusterMatrices = 6.0;

std::string memoryNeed(long n, int K) {
  const double gigabytes = nbCurveByClusterMatrices * 8.0 * static_cast<double>(n) * K / 1e9;
  char text[200];
  std::snprintf(text, sizeof text,
                "the fit's %g matrices of n x K = %ld x %d doubles (posteriors, log densities and "
                "the best state's copies) alone need about %.3g GB of memory",
                nbCurveByClusterMatrices, n, K, gigabytes);
  return text;
}

// Refused before anything is allocated when that is more than the machine has
// (where its size is known): the allocation would fail, or swap for hours.
void requireMemoryFor(long n, int K) {
#if !defined(_WIN32)
  const double physical = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGE_SIZE);
  const double needed = nbCurveByClusterMatrices * 8.0 * static_cast<double>(n) * K;
  if (physical > 0.0 && needed > physical) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3g GB", physical / 1e9);
    rejectInput(memoryNeed(n, K) + ", more than this machine's " + text + "; use a smaller K");
  }
#else
  static_cast<void>(n);
  static_cast<void>(K);
#endif
}

// Dimensions, truncated toward zero: NaN and values of -1 or less are refused
// (truncation keeps (-1, 0) at 0), values beyond the int range become INT_MAX,
// which the M-step and the scoring then refuse as more components than there
// are; a cast outside the int range would be undefined.
Eigen::VectorXi truncateTowardZero(const Eigen::VectorXd& values, const std::string& name) {
  Eigen::VectorXi out(values.size());
  for (long k = 0; k < values.size(); ++k) {
    if (!(values(k) > -1.0))
      rejectInput(name + " must hold non-negative numbers (entry " + std::to_string(k + 1) + ")");
    out(k) = values(k) < static_cast<double>(INT_MAX) ? static_cast<int>(values(k)) : INT_MAX;
  }
  return out;
}

// R's own check, so that R raises the condition of what stopped the fit (an
// interrupt, or the error of a time limit) and its handlers see it; the jump
// is caught and rethrown as a C++ exception, so that everything the fit holds
// is released before R resumes it.
SEXP checkInterruptNow(void*) {
  R_CheckUserInterrupt();
  return R_NilValue;
}

void checkInterrupt() { Rcpp::unwindProtect(checkInterruptNow, nullptr); }

// What the scoring fitted beyond the partition, into the slots the output
// class has: what predicting new curves and plotting the clusters need.
void writeFittedParameters(SEXP output, const FittedParameters& fitted) {
  writeSlot(output, "V", toR(fitted.scoresVar));
  if (!fitted.hasClusterModels) return;
  if (hasSlot(output, "rank")) writeSlot(output, "rank", Rcpp::wrap(fitted.rank));
  if (hasSlot(output, "means")) writeSlot(output, "means", toR(fitted.means));
  if (hasSlot(output, "priorProportions"))
    writeSlot(output, "priorProportions", toR(fitted.priorProportions));
  if (hasSlot(output, "residualVar")) writeSlot(output, "residualVar", toR(fitted.residualVar));
  if (fitted.hasSubspace) {
    if (hasSlot(output, "subspace")) writeSlot(output, "subspace", toR(fitted.subspace));
    if (hasSlot(output, "subspaceCentre"))
      writeSlot(output, "subspaceCentre", toR(fitted.subspaceCentre));
    if (hasSlot(output, "outsideVar")) writeSlot(output, "outsideVar", toR(fitted.outsideVar));
    if (hasSlot(output, "outsideHarmonics"))
      writeSlot(output, "outsideHarmonics", toR(fitted.outsideHarmonics));
  }
  if (hasSlot(output, "harmonics")) {
    Rcpp::List harmonics(static_cast<R_xlen_t>(fitted.harmonics.size()));
    for (std::size_t k = 0; k < fitted.harmonics.size(); ++k) harmonics[k] = toR(fitted.harmonics[k]);
    writeSlot(output, "harmonics", harmonics);
  }
}

// How the main run stopped and by which rule, and its degenerate clusters:
// in a main run that never reached a finite log-likelihood, those its last
// M-step refused a density; otherwise those the returned state flags.
void writeFitReport(SEXP output, const ClusteringInput& in, const SimpleStrategy& strategy,
                    const Model& model) {
  const bool reachedFinite = strategy.loglikTotal.array().isFinite().any();
  const bool meanOnly = in.scoring == ScoringRule::projection && in.form.commonCovariance;
  const std::vector<DegenerateCluster> degenerate =
      reachedFinite ? flaggedClusters(model.tik, model.param.dimensions, meanOnly)
                    : strategy.lastRefusals;
  if (hasSlot(output, "converged"))
    writeSlot(output, "converged", Rcpp::wrap(strategy.stopReason == StopReason::converged));
  if (hasSlot(output, "stopReason"))
    writeSlot(output, "stopReason", Rcpp::wrap(std::string(stopReasonName(strategy.stopReason))));
  if (hasSlot(output, "stoppingRule"))
    writeSlot(output, "stoppingRule", Rcpp::wrap(std::string(strategy.stoppingRule().name())));
  if (hasSlot(output, "degenerate")) writeSlot(output, "degenerate", degenerateReasons(degenerate));
  if (hasSlot(output, "degenerateClusters"))
    writeSlot(output, "degenerateClusters", degenerateClusterNumbers(degenerate));
}

// Why no start reached a finite log-likelihood, from the clusters the last
// start's last M-step refused a density (model/Degenerate.h): too few curves
// for a residual variance of their own in the whole space says what to do
// instead; otherwise the strategy's own message (which R explains further
// for few distinct curves), with the refusals.
std::string explainNoFiniteStart(const ClusteringInput& in, const SimpleStrategy& strategy,
                                 const std::string& what) {
  const std::vector<DegenerateCluster>& refused = strategy.lastRefusals;
  if (refused.empty()) return what;
  std::string reasons;
  bool ownResidual = false;
  for (std::size_t c = 0; c < refused.size(); ++c) {
    reasons += (c > 0 ? "; " : "") + degenerateReason(refused[c]);
    ownResidual = ownResidual || refused[c].rule == DegenerateRule::ownResidual;
  }
  if (!ownResidual || in.form.subspaceVariance < 1.0) return what + " (the last start ended on: " + reasons + ")";
  return std::string("no random start gave a finite log-likelihood: too few curves per cluster for a ") +
         "residual variance per cluster in the whole space (the last start ended on: " + reasons +
         "); use a constrained form (residual = \"common\" or subspace < 1), fewer basis functions or a "
         "smaller K";
}

// The model of the fit, with its scoring. Curves near the ends of the double
// range are fitted at a power-of-two scale, where their Gram products are
// representable; the model then holds the rescaled copy. So does the
// eigenvector scoring, whose PCA reads a dense matrix it holds, and a matrix
// converted to doubles moves into the model. Otherwise the model views R's
// matrix, which the input object keeps alive for the whole call.
std::unique_ptr<Model> makeModel(ClusteringInput& in) {
  const int scaleExponent = in.cached ? in.cache->scaleExponent() : powerOfTwoExponent(in.coefs);
  std::unique_ptr<Model> model;
  if (scaleExponent != 0)
    model = std::make_unique<Model>(timesPowerOfTwo(Eigen::MatrixXd(in.coefs), -scaleExponent),
                                    in.basisProd, in.K, in.thd);
  else if (in.convertedCoefs.size() > 0)
    model = std::make_unique<Model>(std::move(in.convertedCoefs), in.basisProd, in.K, in.thd);
  else if (readsHeldCurves(in.scoring))
    model = std::make_unique<Model>(Eigen::MatrixXd(in.coefs), in.basisProd, in.K, in.thd);
  else
    model = std::make_unique<Model>(in.coefs, in.basisProd, in.K, in.thd);
  model->scaleExponent = scaleExponent;
  model->threads = rowblocks::usableThreads(in.threads);
  if (in.cached && in.scoring == ScoringRule::projection) {
    // whitening depends on the curves and the subspace's share only
    std::shared_ptr<const WhitenedData> whitened = in.cache->whitened(in.form.subspaceVariance);
    if (!whitened) {
      whitened = whitenCurves(model->coefs, model->basisProd, in.form.subspaceVariance, model->threads);
      in.cache->store(in.form.subspaceVariance, whitened);
    }
    model->scoring = std::make_unique<ProjectionScoring>(std::move(whitened), in.form);
  } else {
    model->scoring = makeScoring(in.scoring, *model, in.form);
  }
  if (in.knownLabels.size() > 0) {
    auto known = std::make_shared<KnownLabels>(in.knownLabels.cast<int>());
    if (known->any()) model->known = std::move(known);
  }
  in.convertedCoefs.resize(0, 0);
  in.basisProd.resize(0, 0);
  return model;
}

// The fit of one call, its results written into output.
SEXP fitAndWrite(ClusteringInput& in, SEXP output) {
  // Declared in creation order, so they are destroyed in reverse on every path.
  RUnifSource randomSource;
  auto model = makeModel(in);
  model->randomSource = &randomSource;
  auto algo = std::make_unique<EMAlgo>(model.get());
  auto bestModel = std::make_unique<Model>();
  auto strategy = std::make_unique<SimpleStrategy>(algo.get(), bestModel.get(), in.epsilon, in.nbInit);
  strategy->interruptHook = checkInterrupt;
  if (in.startTik.size() > 0) in.extraStarts.insert(in.extraStarts.begin(), ExtraStart(std::move(in.startTik)));
  strategy->extraStarts = std::move(in.extraStarts);
  strategy->relativeTolerance = in.relativeTolerance;
  strategy->freshDimensionsPerStart = model->scoring->freshDimensionsPerStart();
  strategy->penalisedComparison =
      in.scoring == ScoringRule::projection && in.form.dimensionRule != DimensionRule::scree;
  if (strategy->penalisedComparison) strategy->stallIterations = 10;

  try {
    strategy->init(in.increaseDimension, in.nbIterInit, in.hard);
  } catch (const NoFiniteStart& e) {
    throw std::runtime_error(explainNoFiniteStart(in, *strategy, e.what()));
  }
  if (in.fixedDimension.size() > 0)
    strategy->runFixedDimension(truncateTowardZero(in.fixedDimension, "fixedDimension"), in.nbIteration);
  else
    strategy->run(in.increaseDimension, in.nbIteration);

  const struct param fitted = model->param;
  writeSlot(output, "loglikelihood", Rcpp::wrap(model->loglikelihood));
  writeSlot(output, "loglikTotal", toR(strategy->loglikTotal));
  writeSlot(output, "aic", Rcpp::wrap(model->aic));
  writeSlot(output, "bic", Rcpp::wrap(model->bic));
  writeSlot(output, "icl", Rcpp::wrap(model->icl));
  writeSlot(output, "cls", toR(model->cls));
  writeSlot(output, "proportions", toR(fitted.proportions));
  writeSlot(output, "dimensions", toR(fitted.dimensions));
  writeSlot(output, "dimTotal", toR(strategy->dimTotal));
  writeSlot(output, "tik", toR(model->tik));
  writeSlot(output, "empty", Rcpp::wrap(model->empty));
  writeFittedParameters(output, model->scoring->fittedParameters(*model));
  if (hasSlot(output, "nbParameters"))
    writeSlot(output, "nbParameters", Rcpp::wrap(model->scoring->parameterCount(*model)));
  writeFitReport(output, in, *strategy, *model);

  strategy.reset();
  bestModel.reset();
  algo.reset();
  model.reset();
  return output;
}

// The element of a list of fitted parameters; "no such element" when absent.
SEXP fitElement(SEXP list, const char* name) { return listElement(list, name, "scoreWith"); }

ProjectionFitParameters readFitParameters(SEXP list) {
  if (TYPEOF(list) != VECSXP) rejectInput("scoreWith must be a list of fitted parameters");
  ProjectionFitParameters fit;
  fit.means = readMatrix(fitElement(list, "means"));
  SEXP harmonics = fitElement(list, "harmonics");
  if (TYPEOF(harmonics) != VECSXP) rejectInput("scoreWith$harmonics must be a list of matrices");
  for (R_xlen_t k = 0; k < Rf_xlength(harmonics); ++k)
    fit.harmonics.push_back(readMatrix(VECTOR_ELT(harmonics, k)));
  fit.scoresVar = readMatrix(fitElement(list, "V"));
  fit.residualVar = readVector(fitElement(list, "residualVar"));
  fit.priorProportions = readMatrix(fitElement(list, "priorProportions"));
  fit.dimensions = truncateTowardZero(readVector(fitElement(list, "dimensions")), "scoreWith$dimensions");
  fit.subspace = readMatrix(fitElement(list, "subspace"));
  if (fit.subspace.size() > 0) {
    fit.subspaceCentre = readVector(fitElement(list, "subspaceCentre"));
    fit.outsideVar = readVector(fitElement(list, "outsideVar"));
    fit.outsideHarmonics = readMatrix(fitElement(list, "outsideHarmonics"));
  }
  return fit;
}

// Scoring only: the curves of `input` under the fitted parameters of its slot
// scoreWith, one E-step and no fit; the posteriors into "tik" (rows named as
// the curves, columns 1 to K), the labels
// into "cls", each curve's log mixture density into "curveLoglik", and the rank.
SEXP scoreAndWrite(SEXP input, SEXP output) {
  ClusteringInput in;
  readCoefs(readSlot(input, "coefs"), in);
  in.basisProd = readMatrix(readSlot(input, "basisProd"));
  if (hasSetSlot(input, "threads")) in.threads = readInt(readSlot(input, "threads"), "threads");
  requireAtLeastOne(in.threads, "threads");
  requireCurveShapes(in.coefs, in.basisProd);  // the scoring refuses non-finite curves
  const ProjectionFitParameters fit = readFitParameters(readSlot(input, "scoreWith"));
  const long n = in.coefs.rows(), K = fit.means.rows();
  // every entry is written by the scoring
  Rcpp::NumericMatrix tik(Rcpp::no_init(n, K));
  Rcpp::IntegerVector labels(Rcpp::no_init(n));
  Rcpp::NumericVector logDensity(Rcpp::no_init(n));
  Eigen::Map<Eigen::MatrixXd> tikView(tik.begin(), n, K);
  Eigen::Map<Eigen::VectorXi> labelView(labels.begin(), n);
  Eigen::Map<Eigen::VectorXd> logDensityView(logDensity.begin(), n);
  const int rank = scoreNewCurves(in.coefs, in.basisProd, fit, rowblocks::usableThreads(in.threads),
                                  tikView, labelView, logDensityView);
  // the curves' names, and the clusters' numbers
  SEXP coefNames = Rf_getAttrib(readSlot(input, "coefs"), R_DimNamesSymbol);
  Rcpp::CharacterVector clusters(K);
  for (long k = 0; k < K; ++k) clusters[k] = std::to_string(k + 1);
  tik.attr("dimnames") = Rcpp::List::create(
      TYPEOF(coefNames) == VECSXP ? VECTOR_ELT(coefNames, 0) : R_NilValue, clusters);
  writeSlot(output, "tik", tik);
  writeSlot(output, "cls", labels);
  writeSlot(output, "curveLoglik", logDensity);
  if (hasSlot(output, "rank")) writeSlot(output, "rank", Rcpp::wrap(rank));
  return output;
}

// Slot "minRowsPerThread" (tests only): the fewest rows a pass gives each of
// its threads, for the length of the call, so that small data can run on
// several threads; the setting before the call comes back after it.
class RowsPerThreadScope {
 public:
  explicit RowsPerThreadScope(SEXP input) {
    if (!hasSetSlot(input, "minRowsPerThread")) return;
    const int rows = readInt(readSlot(input, "minRowsPerThread"), "minRowsPerThread");
    if (rows == NA_INTEGER || rows < 1) rejectInput("minRowsPerThread must be at least 1");
    previous_ = rowblocks::setMinRowsPerThread(rows);
  }
  ~RowsPerThreadScope() {
    if (previous_ > 0) rowblocks::setMinRowsPerThread(previous_);
  }
  RowsPerThreadScope(const RowsPerThreadScope&) = delete;
  RowsPerThreadScope& operator=(const RowsPerThreadScope&) = delete;

 private:
  Eigen::Index previous_ = 0;
};

}  // namespace

extern "C" SEXP RcorvalaMain(SEXP inputSEXP, SEXP outputSEXP) {
  BEGIN_RCPP
  Rcpp::RNGScope rngScope;
  SEXP input = asS4(inputSEXP);
  // The results go into a copy: the object given may be bound to other names
  // too, and an R value must not change behind them.
  Rcpp::Shield<SEXP> output(Rf_shallow_duplicate(asS4(outputSEXP)));
  const RowsPerThreadScope rowsPerThread(input);
  if (hasSetSlot(input, "scoreWith")) return scoreAndWrite(input, output);
  if (hasSetSlot(input, "kmeansStarts")) return kmeansAndWrite(input, output);
  if (hasSetSlot(input, "nearestCentres")) return nearestCentresAndWrite(input, output);
  if (hasSetSlot(input, "checkCurves")) return curveMomentsAndWrite(input, output);
  if (hasSetSlot(input, "sparseCurves")) return sparseFitAndWrite(input, output);
  ClusteringInput in;
  readInput(input, in);
  // a matrix converted to doubles is this call's own copy, never cached
  in.cached = in.cache != nullptr && in.convertedCoefs.size() == 0 &&
              in.cache->holds(in.coefs, in.basisProd);
  validate(in);

  const long nbCurves = in.coefs.rows();
  requireMemoryFor(nbCurves, in.K);
  try {
    return fitAndWrite(in, output);
  } catch (const std::bad_alloc&) {
    throw std::runtime_error("out of memory (std::bad_alloc): " + memoryNeed(nbCurves, in.K));
  }
  END_RCPP
}

