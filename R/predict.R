# predict(): posterior probabilities and labels of new curves under a fit.

#' Cluster new curves with a fitted model
#'
#' Scores new curves on every cluster of a fit made with the projection
#' scoring: each curve is projected on the cluster's mean and principal
#' functions, its density combines the normal densities of its scores and of
#' its residual, and Bayes' rule with the mixing proportions gives its
#' posterior probabilities. The curves are shared among the threads the fit
#' was given, else among those of the default rule for their number (see the
#' section Reproducibility and parallel fits of [corvalane()]); the result is
#' the same on any number of threads.
#'
#' @section New curves:
#' The new curves are brought into the fit's own input space, which the fit
#' remembers (see the slot `inputSpace` of [CorvalaneFit][CorvalaneFit-class]):
#' * a matrix of values (one row per curve), for a fit of curves smoothed
#'   from values: smoothed on the fit's B-splines by least squares, a curve
#'   with missing values (`NA`) on its observed points, as in the fit. The
#'   sampling points are the fit's, or `argvals`; they must span the fit's
#'   range.
#' * a `funData`, `irregFunData` or `multiFunData` object, for a fit of
#'   curves smoothed from values: likewise, on its own sampling points.
#' * an `fd` object or a list of them: a variable in the fit's basis is used as
#'   it is; one in another basis over the same range is re-expressed in the
#'   fit's basis by L2 projection (from the exact inner products of the two
#'   bases); one over another range is refused.
#' * coefficients, as [corvalaneData()] or a list with `coefs` (and
#'   optionally `basisProd` and `basis`): they must be in the fit's basis, and
#'   a Gram matrix given with them must be the fit's (to a relative 1e-6).
#'
#' Several functional variables are matched to the fit's by name when both
#' name them, and by position when the new ones are unnamed. Named new
#' variables are refused when the fit's have no distinct names (fd objects
#' from `fda::smooth.basis()` all name theirs "value"; fit a named list to
#' name them). A warning says how many new curves have log-densities below
#' the fit's own by more than ten times their spread: such curves are most
#' often in other units, in another basis or with their variables swapped.
#' `nbasis` can only repeat the fit's: new values
#' are smoothed on the fit's basis and on no other. Each curve's density is
#' computed at its own scale, so a curve far from every cluster gets a very
#' low log-density (`-Inf` when it is beyond double precision) and its nearest
#' cluster, and leaves the other curves untouched.
#'
#' @param object a [CorvalaneFit][CorvalaneFit-class] made with
#'   `scoring = "projection"`.
#' @param newdata the new curves, in one of the forms of the section New
#'   curves. `NULL` gives the training curves.
#' @param argvals for a matrix of values, the sampling points of its columns
#'   (by default the fit's).
#' @param nbasis the fit's number of basis functions, or `NULL`; any other
#'   value is an error.
#' @param ... nothing: an argument not listed here is an error.
#' @return A list with `z`, the n x K matrix of posterior probabilities,
#'   `classification`, the cluster (1 to K) of largest posterior probability,
#'   `uncertainty`, one minus the largest posterior probability, and `loglik`,
#'   the log of each curve's mixture density.
#' @examples
#' set.seed(1)
#' train <- sample(nrow(berkeleyGrowth$coefs), 70)
#' fit <- corvalane(corvalaneData(berkeleyGrowth$coefs[train, ], berkeleyGrowth$basisProd),
#'                  K = 2, nbInit = 5)
#' p <- predict(fit, list(coefs = berkeleyGrowth$coefs[-train, ]))
#' table(p$classification)
#'
#' # sampled curves are smoothed on the fit's own basis
#' fit2 <- corvalane(berkeleyGrowth$height[train, ], argvals = berkeleyGrowth$age,
#'                   K = 2, nbasis = 12, nbInit = 5)
#' table(predict(fit2, berkeleyGrowth$height[-train, ])$classification)
#' @importFrom stats predict
#' @export
predict.CorvalaneFit <- function(object, newdata = NULL, argvals = NULL, nbasis = NULL, ...) {
  refuseDots(..., call = "predict()", formals = c("object", "newdata", "argvals", "nbasis"))
  object <- checkFitObject(object)
  if (isSparseFit(object)) return(predictSparse(object, newdata, argvals, nbasis))
  if (length(object@means) == 0L)
    stop(paste("predict() needs a fit made with scoring = \"projection\": the eigenvector",
               "scoring gives no density to curves outside the fit; refit with",
               "corvalane(..., scoring = \"projection\")"), call. = FALSE)
  if (is.null(newdata)) {
    refuseArgvals(argvals, "not given (the training curves are scored)")
    refuseNbasis(nbasis, "not given (the training curves are scored)")
    X <- object@data$coefs
  } else {
    X <- newCoefs(object, newdata, argvals, nbasis)
  }
  scored <- projectionScores(object, X)
  if (!is.null(newdata)) warnUnlikeTheFit(object, scored$loglik)
  z <- scored$z  # named by the curves and the clusters
  cls <- scored$classification
  list(z = z, classification = cls, uncertainty = 1 - z[seq_along(cls) + (cls - 1) * length(cls)],
       loglik = scored$loglik)
}

# New curves far less likely than any of the fit's own are most often not
# curves of the kind fitted: other units, another basis, two variables
# swapped. Such curves still get a cluster, so this is said once per batch.
# "Far" is below the lowest of the fit's own log-densities by more than ten
# times their whole spread: held-out curves of the sets tried fall at most 3
# spreads below, swapped variables thousands. The fit's curves are scored on
# an evenly spaced sample of at most 2000, which bounds the cost.
warnUnlikeTheFit <- function(object, loglik) {
  n <- nrow(object@data$coefs)
  sample <- unique(round(seq(1, n, length.out = min(n, 2000L))))
  own <- projectionScores(object, object@data$coefs[sample, , drop = FALSE])$loglik
  own <- own[is.finite(own)]
  if (length(own) < 2L) return(invisible())
  lowest <- min(own)
  far <- sum(!(loglik >= lowest - 10 * max(max(own) - lowest, 1)))
  if (far > 0L)
    warning(sprintf(paste("%d of the %d new curves have log-densities far below those of the",
                          "fit's own curves (%.4g to %.4g): they are unlike every cluster, as",
                          "curves in other units, in another basis or with their variables in",
                          "another order are, or new curves under a fit of few curves for its",
                          "basis"),
                    far, length(loglik), lowest, max(own)), call. = FALSE)
  invisible()
}

# The posteriors and the log mixture densities of the rows of X under the
# fit's clusters, from the engine's own E-step: each row is scored at its own
# scale where it lies beyond the fit's (an exact power of two), so that a far
# curve gets its nearest cluster and a log-density of -Inf or close to it,
# and no other row is changed by it.
projectionScores <- function(object, X) {
  W <- object@data$basisProd
  rank <- if (length(object@rank) == 1L) object@rank else gramEigen(W, only.values = TRUE)$rank
  checkVarianceRange(object, if (length(object@subspace)) ncol(object@subspace) else rank, rank)
  # the one pass that checks every coefficient is the engine's
  tryCatch(callScoringEngine(object, X, threads = predictThreads(object@options, nrow(X))),
           corvalaneNonFiniteCurvesError = function(e)
             argError("'newdata' has missing or infinite coefficients"))
}

# The threads of predict() on n curves under a fit of `options`: those the
# fit was given, else the fit's default rule, for these n curves and the
# option as it is now (see defaultThreads()). predict() runs no futures, so a
# parallel plan leaves it the cores of the process.
predictThreads <- function(options, n) {
  if (isTRUE(options$threadsGiven) && !is.null(options$threads)) as.integer(options$threads)
  else defaultThreads(n, parallel = FALSE)
}

# The variances a density divides by must be numbers of double precision.
checkVarianceRange <- function(object, r, rank) {
  d <- as.integer(object@dimensions)
  kept <- unlist(lapply(seq_along(d), function(k) object@V[k, seq_len(d[k])]))
  variances <- c(kept, object@residualVar[d < r],
                 if (length(object@subspace) && rank > r) object@outsideVar)
  if (!all(variances >= .Machine$double.xmin & variances <= .Machine$double.xmax))
    stop(paste("the fit's variances are 0 or lie beyond the range of double precision",
               "(curves of extreme scale, or a fit changed by hand): multiply the curves",
               "by a power of ten, refit and predict the new curves at the same scale"),
         call. = FALSE)
  # The engine scores at the scale 2^e of the largest mean, where the
  # variances become v 2^-2e: below the smallest double they are 0, and no
  # cluster has a density.
  e <- parameterScaleExponent(object)
  scaled <- log2(variances) - 2 * e
  if (!all(scaled >= -1022 & scaled < 1024))
    stop(sprintf(paste("the fit's means (largest magnitude %.3g) and variances (%.3g to %.3g)",
                       "are too far apart to be held at one scale in double precision, where",
                       "the densities are computed (a fit changed by hand?): refit the curves"),
                 max(abs(c(object@means, object@subspaceCentre))), min(variances),
                 max(variances)), call. = FALSE)
}

# The exponent e of the scale 2^e the engine scores a fit's parameters at:
# that of the largest magnitude of the means and the common centre when it
# lies beyond 2^-256 to 2^256, else 0 (as the engine's powerOfTwoExponent()).
parameterScaleExponent <- function(object) {
  largest <- max(abs(c(object@means, object@subspaceCentre)), 0)
  if (!is.finite(largest) || largest == 0) return(0)
  e <- floor(log2(largest))
  if (e >= -256 && e <= 256) 0 else e
}

rowMax <- function(a) {
  top <- a[, 1L]
  for (j in seq_len(ncol(a))[-1L]) top <- pmax(top, a[, j])
  top
}
