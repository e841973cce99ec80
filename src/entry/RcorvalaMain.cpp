// .Call entry point of the clustering: reads the curves and the options from
// the slots of `input`, fits, and writes the twelve results into `output`.
// Any S4 object with the eleven slots of the fit is an input; a
// CorvalaneInput (the package's class) also carries the package's options,
// read when set: the scoring and its form, more starts, the stopping rule,
// known labels (one per curve, 0 unknown: a semi-supervised fit) and the
// curve cache. A CorvalaneOutput also receives the fitted parameters and the
// report of the run. The package's other operations are routines of their
// own (init.cpp).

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
#include "entry/RoutineErrors.h"
#include "estimation/EMAlgo.h"
#include "estimation/SimpleStrategy.h"
#include "model/rules/InputContract.h"
#include "model/mixture/Model.h"
#include "model/curves/ScaleExponent.h"
#include "model/scoring/ScoringChoice.h"
#include "model/kernels/RowBlocks.h"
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
  // The package's options (a CorvalaneInput's slots); without them the fit is
  // the eigenvector scoring from random starts alone.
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

// Whether an S4 object is of the package's class `name` or extends it.
// R's own test of the class and the classes it extends. (Rcpp's S4::is
// converts the names of the class definition's "contains" slot, NULL for a
// class that extends nothing; in the sanitizers' build that conversion
// threw and the process aborted.)
bool isOfClass(SEXP object, const char* name) { return Rf_inherits(object, name); }

// A slot of a CorvalaneInput, nullptr when unset (the class default, of length 0).
SEXP setSlot(SEXP input, const char* name) {
  SEXP value = readSlot(input, name);
  return Rf_length(value) > 0 ? value : nullptr;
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

// The options of a CorvalaneInput; an unset slot keeps the default.
void readPackageOptions(SEXP input, ClusteringInput& in) {
  if (SEXP x = setSlot(input, "scoring")) {
    const std::string scoring = readString(x);
    if (!scoringRuleNamed(scoring, in.scoring))
      rejectInput("scoring must be \"projection\" or \"eigenvector\", not \"" + scoring + "\"");
  }
  if (SEXP x = setSlot(input, "commonResidual")) in.form.commonResidual = readBool(x, "commonResidual");
  if (SEXP x = setSlot(input, "subspaceVariance")) in.form.subspaceVariance = readDouble(x);
  in.startTik = readMatrix(readSlot(input, "startTik"));
  if (SEXP x = setSlot(input, "threads")) in.threads = readInt(x, "threads");
  if (SEXP x = setSlot(input, "dimensionRule")) {
    const std::string rule = readString(x);
    if (!dimensionRuleNamed(rule, in.form.dimensionRule))
      rejectInput("dimensionRule must be \"screeBic\", \"bic\" or \"scree\", not \"" + rule + "\"");
  }
  if (SEXP x = setSlot(input, "commonCovariance"))
    in.form.commonCovariance = readBool(x, "commonCovariance");
  if (SEXP x = setSlot(input, "relativeTolerance"))
    in.relativeTolerance = readBool(x, "relativeTolerance");
  if (SEXP x = setSlot(input, "knownLabels")) in.knownLabels = readVector(x);
  in.cache = curveCacheOf(readSlot(input, "curveCache"));
  SEXP starts = readSlot(input, "extraStarts");
  if (TYPEOF(starts) != VECSXP) rejectInput("extraStarts must be a list of matrices or partitions");
  for (R_xlen_t s = 0; s < Rf_xlength(starts); ++s)
    in.extraStarts.push_back(
        readStart(VECTOR_ELT(starts, s), in.K, "extraStarts[[" + std::to_string(s + 1) + "]]"));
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
  if (isOfClass(input, "CorvalaneInput")) readPackageOptions(input, in);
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

// What the scoring fitted beyond the partition, into a CorvalaneOutput:
// what predicting new curves and plotting the clusters need.
void writeFittedParameters(SEXP output, const FittedParameters& fitted) {
  if (!fitted.hasClusterModels) return;
  writeSlot(output, "rank", Rcpp::wrap(fitted.rank));
  writeSlot(output, "means", toR(fitted.means));
  writeSlot(output, "priorProportions", toR(fitted.priorProportions));
  writeSlot(output, "residualVar", toR(fitted.residualVar));
  if (fitted.hasSubspace) {
    writeSlot(output, "subspace", toR(fitted.subspace));
    writeSlot(output, "subspaceCentre", toR(fitted.subspaceCentre));
    writeSlot(output, "outsideVar", toR(fitted.outsideVar));
    writeSlot(output, "outsideHarmonics", toR(fitted.outsideHarmonics));
  }
  Rcpp::List harmonics(static_cast<R_xlen_t>(fitted.harmonics.size()));
  for (std::size_t k = 0; k < fitted.harmonics.size(); ++k) harmonics[k] = toR(fitted.harmonics[k]);
  writeSlot(output, "harmonics", harmonics);
}

// How the main run stopped and by which rule, and its degenerate clusters
// (into a CorvalaneOutput): in a main run that never reached a finite log-likelihood, those its last
// M-step refused a density; otherwise those the returned state flags.
void writeFitReport(SEXP output, const ClusteringInput& in, const SimpleStrategy& strategy,
                    const Model& model) {
  const bool reachedFinite = strategy.loglikTotal.array().isFinite().any();
  const bool meanOnly = in.scoring == ScoringRule::projection && in.form.commonCovariance;
  const std::vector<DegenerateCluster> degenerate =
      reachedFinite ? flaggedClusters(model.tik, model.param.dimensions, meanOnly)
                    : strategy.lastRefusals;
  writeSlot(output, "converged", Rcpp::wrap(strategy.stopReason == StopReason::converged));
  writeSlot(output, "stopReason", Rcpp::wrap(std::string(stopReasonName(strategy.stopReason))));
  writeSlot(output, "stoppingRule", Rcpp::wrap(std::string(strategy.stoppingRule().name())));
  writeSlot(output, "degenerate", degenerateReasons(degenerate));
  writeSlot(output, "degenerateClusters", degenerateClusterNumbers(degenerate));
}

// Why no start reached a finite log-likelihood, from the clusters the last
// start's last M-step refused a density (model/rules/Degenerate.h): too few curves
// for a residual variance of their own in the whole space says what to do
// instead (class corvalaneOwnResidualError); otherwise the strategy's own
// message, with the refusals (class corvalaneNoFiniteStartError, which R
// explains further for few distinct curves).
routines::ClassedError noFiniteStartError(const ClusteringInput& in, const SimpleStrategy& strategy,
                                          const std::string& what) {
  const char* generic = "corvalaneNoFiniteStartError";
  const std::vector<DegenerateCluster>& refused = strategy.lastRefusals;
  if (refused.empty()) return routines::ClassedError(what, generic, false);
  std::string reasons;
  bool ownResidual = false;
  for (std::size_t c = 0; c < refused.size(); ++c) {
    reasons += (c > 0 ? "; " : "") + degenerateReason(refused[c]);
    ownResidual = ownResidual || refused[c].rule == DegenerateRule::ownResidual;
  }
  if (!ownResidual || in.form.subspaceVariance < 1.0)
    return routines::ClassedError(what + " (the last start ended on: " + reasons + ")", generic, false);
  return routines::ClassedError(
      std::string("no random start gave a finite log-likelihood: too few curves per cluster for a ") +
          "residual variance per cluster in the whole space (the last start ended on: " + reasons +
          "); use a constrained form (residual = \"common\" or subspace < 1), fewer basis functions or a "
          "smaller K",
      "corvalaneOwnResidualError", false);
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
    throw noFiniteStartError(in, *strategy, e.what());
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
  const FittedParameters parameters = model->scoring->fittedParameters(*model);
  writeSlot(output, "V", toR(parameters.scoresVar));
  writeSlot(output, "empty", Rcpp::wrap(model->empty));
  if (isOfClass(output, "CorvalaneOutput")) {
    writeFittedParameters(output, parameters);
    writeSlot(output, "nbParameters", Rcpp::wrap(model->scoring->parameterCount(*model)));
    writeFitReport(output, in, *strategy, *model);
  }

  strategy.reset();
  bestModel.reset();
  algo.reset();
  model.reset();
  return output;
}

// Slot "minRowsPerThread" of a CorvalaneInput (tests only): the fewest rows a
// pass gives each of its threads, for the length of the call, so that small
// data can run on several threads; the setting before the call comes back
// after it.
class RowsPerThreadScope {
 public:
  explicit RowsPerThreadScope(SEXP input) {
    if (!isOfClass(input, "CorvalaneInput")) return;
    SEXP value = setSlot(input, "minRowsPerThread");
    if (!value) return;
    const int rows = readInt(value, "minRowsPerThread");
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
    throw routines::ClassedError("out of memory (std::bad_alloc): " + memoryNeed(nbCurves, in.K),
                                 "corvalaneMemoryError", false);
  }
  END_ROUTINE
}

