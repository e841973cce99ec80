# The methods of stats on a functional clustering: logLik() with the
# parameter count behind the criteria (so that AIC() and BIC() agree with
# them), nobs(), fitted() and as.data.frame().

# The number of free parameters of a fit, as the engine counted them for its
# criteria: the criteria table, logLik(), AIC() and BIC() then count exactly
# what the criteria did. A fit of an older version, which did not record the
# count, has it recovered from its AIC (aic = 2 loglik - 2 df).
freeParameters <- function(fit) {
  if (methods::.hasSlot(fit, "nbParameters") && length(fit@nbParameters) == 1L)
    return(as.integer(fit@nbParameters))
  ll <- fit@loglikelihood
  if (is.finite(ll) && is.finite(fit@aic)) as.integer(round(ll - fit@aic / 2))
  else NA_integer_
}

# Per-cluster mean curves, K x p: the fitted means of the projection scoring,
# else the curves' coefficients weighted by their posterior probabilities.
clusterMeans <- function(fit) {
  if (length(fit@means)) return(fit@means)
  tik <- fit@tik
  t(tik) %*% fit@data$coefs / pmax(colSums(tik), .Machine$double.xmin)
}

#' Log-likelihood, number of curves, fitted curves and criteria table
#'
#' `logLik()` gives the log-likelihood of the chosen fit with its number of
#' free parameters, the one its criteria were computed with, so that
#' [stats::AIC()] and [stats::BIC()] apply. They give the criteria on their
#' usual scale, where smaller is better: `AIC(fit)` is `-fit@aic` and
#' `BIC(fit)` is `-fit@bic`, the negated `aic` and `bic` of the chosen K in
#' [criteria()], whose column `df` holds the same parameter count for every K.
#'
#' @param object,x a [CorvalaneFit][CorvalaneFit-class].
#' @param row.names,optional unused, for compatibility with the generic.
#' @param ... nothing: an argument not listed here is an error.
#' @return `logLik()`: an object of class `"logLik"` with attributes `df`
#'   (the number of free parameters) and `nobs` (the number of curves).
#'
#'   `nobs()`: the number of curves.
#'
#'   `fitted()`: an n x p matrix, for every curve the coefficients (in the
#'   basis of `object@data$coefs`) of the mean of the cluster of its largest
#'   posterior probability ([clusters()]): the fitted mean of that cluster
#'   with the projection scoring (`object@means`), the posterior-weighted
#'   mean of the curves with the eigenvector scoring. It is not a weighted
#'   mean over the clusters of a curve.
#'
#'   `as.data.frame()`: the criteria of every K fitted, as [criteria()].
#' @examples
#' set.seed(1)
#' fit <- corvalane(berkeleyGrowth$height, K = 1:3, argvals = berkeleyGrowth$age,
#'                  nbasis = 12, nbInit = 5)
#' logLik(fit)
#' BIC(fit)
#' nobs(fit)
#' as.data.frame(fit)[, c("K", "df", "bic")]
#' # the B-spline coefficients of the mean curve of each child's cluster
#' means <- fitted(fit)
#' dim(means)
#' @importFrom stats logLik
#' @export
logLik.CorvalaneFit <- function(object, ...) {
  refuseDots(..., call = "logLik()", formals = "object")
  structure(object@loglikelihood, df = freeParameters(object),
            nobs = nobs.CorvalaneFit(object), class = "logLik")
}

#' @rdname logLik.CorvalaneFit
#' @importFrom stats nobs
#' @export
nobs.CorvalaneFit <- function(object, ...) {
  refuseDots(..., call = "nobs()", formals = "object")
  nrow(object@tik)
}

#' @rdname logLik.CorvalaneFit
#' @importFrom stats fitted
#' @export
fitted.CorvalaneFit <- function(object, ...) {
  refuseDots(..., call = "fitted()", formals = "object")
  means <- clusterMeans(object)[as.integer(object@cls), , drop = FALSE]
  dimnames(means) <- list(rownames(object@data$coefs), NULL)
  means
}

#' @rdname logLik.CorvalaneFit
#' @export
as.data.frame.CorvalaneFit <- function(x, row.names = NULL, optional = FALSE, ...) {
  x@criteria
}
