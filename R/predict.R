# predict(): posterior probabilities and labels of new curves under a fit.

#' Cluster new curves with a fitted model
#'
#' Scores new curves on every cluster of a fit made with the projection
#' scoring: each curve is projected on the cluster's mean and principal
#' functions, its density combines the normal densities of its scores and of
#' its residual, and Bayes' rule with the mixing proportions gives its
#' posterior probabilities.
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
#' name them, else by position. `nbasis` can only repeat the fit's: new values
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
  checkFitObject(object)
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
  z <- scored$z
  dimnames(z) <- list(rownames(X), seq_len(ncol(z)))
  list(z = z, classification = max.col(z, ties.method = "first"),
       uncertainty = 1 - rowMax(z), loglik = scored$loglik)
}

# The posteriors and the log mixture densities of the rows of X under the
# fit's clusters, with the proportions the fit's posteriors were computed with
# and the inner products of the fit's Gram matrix W = LL', in the whitened
# coordinates z = L'x where they are Euclidean.
#
# Each row is scaled on its own, with the parameters it is compared with, by
# a power of two near the inverse of its largest entry (an exact rescaling),
# and every quadratic form is kept as a logarithm, so that neither a far
# curve's squares nor the variances of a fit at an extreme scale overflow or
# underflow. Where a curve's density is beyond double precision in every
# cluster, its posterior goes to the cluster of smallest quadratic form (the
# limit) and its log-density is -Inf.
projectionScores <- function(object, X) {
  W <- object@data$basisProd
  e <- gramEigen(W)
  keep <- e$keep
  L <- e$vectors[, keep, drop = FALSE] %*% diag(sqrt(e$values[keep]), sum(keep))
  rank <- ncol(L)
  U <- object@subspace
  Uz <- if (length(U)) crossprod(L, U) else NULL
  # the dimension the clusters live in
  r <- if (length(U)) ncol(U) else rank
  checkVarianceRange(object, r, rank)
  K <- object@K
  d <- as.integer(object@dimensions)
  muz <- object@means %*% L
  centre <- if (length(U)) drop(object@subspaceCentre %*% L) else numeric(0)
  scaled <- rowScaled(X %*% L, c(muz, centre))
  Z <- scaled$x
  prior <- as.vector(object@priorProportions)
  logQ <- matrix(0, nrow(X), K)
  constant <- numeric(K)
  for (k in seq_len(K)) {
    zc <- Z - outer(scaled$factor, muz[k, ])
    total <- if (length(U)) rowSums((zc %*% Uz)^2) else rowSums(zc^2)
    lambda <- object@V[k, seq_len(d[k])]
    xi <- zc %*% crossprod(L, object@harmonics[[k]][, seq_len(d[k]), drop = FALSE])
    quadratic <- rowSums((xi * rep(1 / sqrt(lambda), each = nrow(xi)))^2)
    constant[k] <- log(prior[k]) - 0.5 * sum(log(2 * pi * lambda))
    if (d[k] < r) {
      b <- object@residualVar[k]
      quadratic <- quadratic + pmax(total - rowSums(xi^2), 0) / b
      constant[k] <- constant[k] - 0.5 * (r - d[k]) * log(2 * pi * b)
    }
    logQ[, k] <- log(quadratic) - 2 * scaled$logFactor
  }
  mixture <- mixturePosteriors(logQ, constant, prior)
  norm <- mixture$loglik
  if (length(U) && rank > r) {
    # the part outside the common subspace, the same in every cluster
    zc <- Z - outer(scaled$factor, centre)
    v <- object@outsideVar
    H <- object@outsideHarmonics
    # the squared Mahalanobis distance outside: along each principal
    # function there with its variance, or isotropic with one variance
    outside <- if (length(H)) rowSums(sweep((zc %*% crossprod(L, H))^2, 2L, v, "/"))
               else pmax(rowSums(zc^2) - rowSums((zc %*% Uz)^2), 0) / v
    logDet <- if (length(H)) sum(log(v)) else (rank - r) * log(v)
    norm <- norm - 0.5 * ((rank - r) * log(2 * pi) + logDet) -
      0.5 * exp(log(outside) - 2 * scaled$logFactor)
  }
  list(z = mixture$z, loglik = norm)
}

# Posteriors and log mixture densities from the logs of every cluster's
# quadratic form and its constant (log proportion and normalisation).
mixturePosteriors <- function(logQ, constant, prior) {
  logJoint <- sweep(-0.5 * exp(logQ), 2L, constant, "+")
  logJoint[, prior == 0] <- -Inf
  top <- rowMax(logJoint)
  far <- !is.finite(top)
  top[far] <- 0
  norm <- top + log(rowSums(exp(logJoint - top)))
  z <- exp(logJoint - norm)
  if (any(far)) {
    # beyond double precision in every cluster: the limit, the nearest cluster
    near <- logQ[far, , drop = FALSE]
    near[, prior == 0] <- Inf
    z[far, ] <- 0
    z[cbind(which(far), max.col(-near, ties.method = "first"))] <- 1
    norm[far] <- -Inf
  }
  list(z = z, loglik = norm)
}

# The variances a density divides by must be numbers of double precision.
checkVarianceRange <- function(object, r, rank) {
  d <- as.integer(object@dimensions)
  kept <- unlist(lapply(seq_len(object@K), function(k) object@V[k, seq_len(d[k])]))
  variances <- c(kept, object@residualVar[d < r],
                 if (length(object@subspace) && rank > r) object@outsideVar)
  if (!all(variances >= .Machine$double.xmin & variances <= .Machine$double.xmax))
    stop(paste("the fit's variances are 0 or lie beyond the range of double precision",
               "(curves of extreme scale, or a fit changed by hand): multiply the curves",
               "by a power of ten, refit and predict the new curves at the same scale"),
         call. = FALSE)
}

# The rows of x, each multiplied by the power of two that brings the largest
# magnitude of the row and of `with` near 1; the factors and their logs.
rowScaled <- function(x, with) {
  largest <- rep(max(abs(range(with, 0))), nrow(x))
  for (j in seq_len(ncol(x))) largest <- pmax(largest, abs(x[, j]))
  e <- ifelse(largest > 0, -round(log2(largest)), 0)
  # in two factors: 2^e alone overflows for subnormal rows
  half <- trunc(e / 2)
  factor <- 2^half * 2^(e - half)
  list(x = x * factor, factor = factor, logFactor = e * log(2))
}

rowMax <- function(a) {
  top <- a[, 1L]
  for (j in seq_len(ncol(a))[-1L]) top <- pmax(top, a[, j])
  top
}
