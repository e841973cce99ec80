# Slot containers handed to the compiled clustering entry point. Their slot
# names are the names the C++ side reads and writes; users never build these
# directly. The other operations are routines with arguments of their own
# (R/engine.R).

#' Input of the compiled fitting routines
#'
#' Internal container of the curves (coefficients and Gram matrix) and of the
#' fitting options, read slot by slot by the compiled code.
#' @slot coefs numeric matrix, one row per curve, one column per basis function.
#' @slot basisProd numeric matrix of inner products of the basis functions.
#' @slot K number of clusters.
#' @slot thd scree-test threshold.
#' @slot epsilon convergence threshold on the log-likelihood.
#' @slot nbInit number of random starts.
#' @slot nbIterInit iteration limit of each start.
#' @slot nbIteration iteration limit of the main run.
#' @slot increaseDimension whether a cluster's dimension may only grow.
#' @slot hard whether random starts are hard partitions.
#' @slot fixedDimension per-cluster dimensions, or empty to select them.
#' @slot scoring `"projection"` or `"eigenvector"`: how the clusters score
#'   the curves (see [corvalane()]).
#' @slot commonResidual projection scoring: whether the clusters share one
#'   residual variance.
#' @slot subspaceVariance projection scoring: the share of variance of a
#'   leading subspace common to the clusters, 1 for none.
#' @slot startTik n x K posterior probabilities tried as one more start after
#'   the random ones (a 0 x 0 matrix for none).
#' @slot threads threads of one fit (projection scoring); the results do not
#'   depend on it.
#' @slot dimensionRule projection scoring: how each cluster's dimension is
#'   chosen, `"screeBic"` (penalised likelihood among the dimensions up to the
#'   scree test's), `"bic"` (penalised likelihood over all) or `"scree"`;
#'   empty for the scree test.
#' @slot commonCovariance projection scoring: whether the clusters share one
#'   covariance (directions, variances and residual) and differ in their means
#'   and proportions only; empty for `FALSE`.
#' @slot relativeTolerance whether a run stops when the change of the
#'   log-likelihood is at most `epsilon` times its size rather than `epsilon`;
#'   empty for `FALSE`.
#' @slot extraStarts list of n x K posterior matrices or partitions (vectors of
#'   n labels 1..K), each tried as one more start after the random ones and
#'   `startTik` (an empty list for none).
#' @slot knownLabels one label per curve, 0 for a curve of unknown cluster,
#'   else its cluster from 1 to K: a semi-supervised fit, in which those
#'   curves keep their cluster (an empty vector for none).
#' @slot curveCache `NULL`, or the curves checked and whitened once for all
#'   the fits of a call (an external pointer from the internal
#'   `curveCache()`): a fit of the same curves reads them there instead of
#'   checking and whitening them again.
#' @slot minRowsPerThread the fewest rows a pass over the curves gives each
#'   thread during the call (by default some thousands), for tests of the
#'   thread-count invariance on small data.
#' @keywords internal
setClass("CorvalaneInput", slots = c(
  coefs = "matrix", basisProd = "matrix", K = "numeric", thd = "numeric",
  epsilon = "numeric", nbInit = "numeric", nbIterInit = "numeric",
  nbIteration = "numeric", increaseDimension = "logical", hard = "logical",
  fixedDimension = "numeric", scoring = "character", startTik = "matrix",
  commonResidual = "logical", subspaceVariance = "numeric", threads = "numeric",
  dimensionRule = "character", commonCovariance = "logical",
  relativeTolerance = "logical", extraStarts = "list", minRowsPerThread = "numeric",
  knownLabels = "numeric", curveCache = "ANY"))

# The results of one fit, as the compiled clustering writes them; a
# CorvalaneFit holds the same slots for its chosen fit.
resultSlotClasses <- c(
  loglikelihood = "numeric", loglikTotal = "numeric", aic = "numeric",
  bic = "numeric", icl = "numeric", cls = "numeric", proportions = "matrix",
  dimensions = "numeric", dimTotal = "matrix", tik = "matrix", V = "matrix",
  empty = "logical", means = "matrix", harmonics = "list",
  residualVar = "numeric", priorProportions = "matrix", subspace = "matrix",
  subspaceCentre = "numeric", outsideVar = "numeric", outsideHarmonics = "matrix",
  nbParameters = "numeric", rank = "numeric", converged = "logical", stopReason = "character",
  stoppingRule = "character", degenerate = "character", degenerateClusters = "integer")

#' Output of the compiled clustering routine
#'
#' Internal container whose slots the compiled clustering fills in.
#' @slot loglikelihood,aic,bic,icl log-likelihood and criteria of the fit.
#' @slot loglikTotal log-likelihood path of the main run.
#' @slot cls cluster labels, 1 to K.
#' @slot proportions 1 x K matrix of mixing proportions.
#' @slot dimensions number of components kept per cluster.
#' @slot dimTotal K-row matrix, the dimensions after each iteration.
#' @slot tik n x K posterior probabilities.
#' @slot V K x min(n, p) variances of the kept scores.
#' @slot empty whether a cluster became empty.
#' @slot means K x p cluster means, basis coefficients (projection scoring).
#' @slot harmonics list of K matrices p x d_k, the clusters' principal
#'   functions with unit L2 norm (projection scoring).
#' @slot residualVar K residual variances (projection scoring).
#' @slot priorProportions 1 x K proportions with which the posteriors were
#'   computed (projection scoring).
#' @slot subspace,subspaceCentre,outsideVar,outsideHarmonics with a common
#'   subspace: its orthonormal functions (p x q basis coefficients), the mean
#'   of all curves, the variances outside the subspace and the principal
#'   functions they belong to (p x (p' - q)); an empty `outsideHarmonics`
#'   with one variance: one variance for every dimension outside.
#' @slot nbParameters the number of free parameters the criteria count.
#' @slot rank the dimension of the function space the curves span (projection
#'   scoring).
#' @slot converged whether the main run ended by its stopping rule.
#' @slot stopReason why the main run ended: `"converged"`, `"notFinite"` (the
#'   log-likelihood stayed at -Inf), `"iterationLimit"` or `"emptyCluster"`.
#' @slot stoppingRule the stopping rule of the runs, `"absolute"` or
#'   `"relative"`.
#' @slot degenerate one reason per degenerate cluster, named by the rule it
#'   breaks (`"dimensionPlusTwo"`, `"twoCurves"`, `"ownResidual"`,
#'   `"pooledCovariance"`, `"zeroVariance"`): the clusters of the returned
#'   state too small for their Gaussian, or, when the main run never reached
#'   a finite log-likelihood, those its last M-step refused a density.
#' @slot degenerateClusters the clusters of `degenerate` (0: all of them, for
#'   their pooled covariance).
#' @slot clusterWeights a fit kept without its posteriors (`tik` with no
#'   rows; see the internal `withoutPosteriors()`): the total posterior
#'   weight of each cluster.
#' @keywords internal
setClass("CorvalaneOutput", slots = c(resultSlotClasses, clusterWeights = "numeric"))

# An input for the entry points. The fitting options (`...`: thd, epsilon,
# nbInit, nbIterInit, nbIteration, increaseDimension, hard, scoring, threads)
# default to corvalane()'s, through fitOptions(), but for one thread where
# corvalane() chooses the threads from the data; epsilon reaches the engine
# as given, for its absolute rule (corvalane() turns its rule per curve into
# that, see stoppingRule()). The engine's own options
# (relativeTolerance, dimensionRule, commonCovariance) are left unset unless
# given, which keeps the absolute stopping rule, the scree test and the
# clusters' own covariances. Nothing is checked, so that the tests can hand
# the entry points what a careless caller would.
engineInput <- function(coefs, basisProd, K = 1, ..., fixedDimension = numeric(0),
                        startTik = matrix(numeric(0), 0, 0), extraStarts = list(),
                        commonResidual = FALSE, subspaceVariance = 1,
                        dimensionRule = character(0), commonCovariance = logical(0),
                        relativeTolerance = logical(0), knownLabels = numeric(0),
                        curveCache = NULL) {
  o <- fitOptions(...)
  newInput(coefs = coefs, basisProd = basisProd,
               K = K, thd = o$thd, epsilon = o$epsilon, nbInit = o$nbInit,
               nbIterInit = o$nbIterInit, nbIteration = o$nbIteration,
               increaseDimension = o$increaseDimension, hard = o$hard,
               fixedDimension = fixedDimension, scoring = o$scoring,
               startTik = startTik, commonResidual = commonResidual,
               subspaceVariance = subspaceVariance,
               threads = if (is.null(o$threads)) 1 else o$threads,
               dimensionRule = dimensionRule, commonCovariance = commonCovariance,
               relativeTolerance = relativeTolerance, extraStarts = extraStarts,
               knownLabels = knownLabels, curveCache = curveCache,
               minRowsPerThread = as.numeric(getOption("Corvalane.minRowsPerThread")))
}

# A CorvalaneInput holding the given slots, the others empty. new() with
# values would run validObject(), whose class check of every slot costs
# more than a whole fit of a few dozen curves; the entry points check the
# type and shape of every slot they read, so only the names are checked here.
# A slot is an attribute of the object: attr<- sets it at a fraction of the
# cost of slot<- (a call of the package's operations builds dozens of
# inputs). A NULL is left as the empty input holds it (curveCache's NULL).
newInput <- function(...) {
  values <- list(...)
  unknown <- is.na(match(names(values), inputSlotNames()))
  if (any(unknown)) stop("no slot of class CorvalaneInput: ", paste(names(values)[unknown], collapse = ", "))
  input <- emptyObject("CorvalaneInput")
  for (name in names(values)) {
    value <- values[[name]]
    if (!is.null(value)) attr(input, name) <- value
  }
  input
}

# The object new(class) gives, made once per session and copied on change.
emptyObject <- local({
  made <- list()
  function(class) {
    object <- made[[class]]
    if (is.null(object)) made[[class]] <<- object <- methods::new(class)
    object
  }
})

inputSlotNames <- local({
  names <- NULL
  function() {
    if (is.null(names)) names <<- methods::slotNames("CorvalaneInput")
    names
  }
})
