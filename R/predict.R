# predict(): posterior probabilities and labels of new curves under a fit.

#' Cluster new curves with a fitted model
#'
#' Scores new curves on every cluster of a fit made with the projection
#' scoring: each curve is projected on the cluster's mean and principal
#' functions, its density combines the normal densities of its scores and of
#' its residual, and Bayes' rule with the mixing proportions gives its
#' posterior probabilities.
#'
#' @param object a [CorvalaneFit][CorvalaneFit-class] made with
#'   `scoring = "projection"`.
#' @param newdata the curves, in the same basis as the fit: an `fd` object
#'   (or a list of them, one per variable), coefficients as [corvalaneData()]
#'   or a list with `coefs`, or, for a fit of sampled curves, a matrix of curve
#'   values (one row per curve) on the sampling points `argvals`, which are the
#'   fit's by default. `NULL` gives the training curves.
#' @param argvals for a matrix of values, the sampling points of its columns.
#' @param ... unused.
#' @return A list with `z`, the n x K matrix of posterior probabilities,
#'   `classification`, the cluster (1 to K) of largest posterior probability,
#'   and `loglik`, the log of each curve's mixture density.
#' @examples
#' set.seed(1)
#' train <- sample(nrow(berkeleyGrowth$coefs), 70)
#' d <- corvalaneData(berkeleyGrowth$coefs, berkeleyGrowth$basisProd)
#' fit <- corvalane(corvalaneData(berkeleyGrowth$coefs[train, ], berkeleyGrowth$basisProd),
#'                  K = 2, nbInit = 5)
#' p <- predict(fit, list(coefs = berkeleyGrowth$coefs[-train, ]))
#' table(p$classification)
#' @importFrom stats predict
#' @export
predict.CorvalaneFit <- function(object, newdata = NULL, argvals = NULL, ...) {
  if (length(object@means) == 0L)
    stop(paste("predict() needs a fit made with scoring = \"projection\": the eigenvector",
               "scoring gives no density to curves outside the fit; refit with",
               "corvalane(..., scoring = \"projection\")"), call. = FALSE)
  X <- if (is.null(newdata)) object@data$coefs else newCoefs(object, newdata, argvals)
  logJoint <- projectionLogJoint(object, X)
  top <- apply(logJoint, 1L, max)
  norm <- top + log(rowSums(exp(logJoint - top)))
  z <- exp(logJoint - norm)
  dimnames(z) <- list(rownames(X), seq_len(ncol(z)))
  list(z = z, classification = max.col(z, ties.method = "first"), loglik = norm)
}

# log(pi_k) + log f_k(x_i) for the rows of X, as the fit's E-step computes it,
# the inner products taken with the fit's Gram matrix. The curves and the
# fit's means are first brought near 1 by a power of two, so that the squared
# distances neither overflow nor underflow; the densities are corrected for it.
projectionLogJoint <- function(object, X) {
  variances <- c(object@V[object@V > 0], object@residualVar[object@residualVar > 0],
                 object@outsideVar[length(object@subspace) > 0])
  if (!all(variances >= .Machine$double.xmin & variances <= .Machine$double.xmax))
    stop(paste("the fit's variances lie beyond the range of double precision (curves of",
               "extreme scale): multiply the curves by a power of ten, refit and predict",
               "the new curves at the same scale"), call. = FALSE)
  s <- nearOneFactor(X, object@means)
  X <- X * s
  object@means <- object@means * s
  object@subspaceCentre <- object@subspaceCentre * s
  object@V <- object@V * s^2
  object@residualVar <- object@residualVar * s^2
  object@outsideVar <- object@outsideVar * s^2
  W <- object@data$basisProd
  rank <- gramEigen(W, only.values = TRUE)$rank
  U <- object@subspace
  # the dimension the clusters live in, and the common term outside it
  r <- if (length(U)) ncol(U) else rank
  outsideTerm <- 0
  if (length(U)) {
    centred <- sweep(X, 2L, object@subspaceCentre)
    inside <- centred %*% (W %*% U)
    outside <- pmax(rowSums((centred %*% W) * centred) - rowSums(inside^2), 0)
    b0 <- object@outsideVar
    outsideTerm <- -0.5 * (rank - r) * log(2 * pi * b0) - outside / (2 * b0)
  }
  K <- object@K
  prior <- as.vector(object@priorProportions)
  logJoint <- matrix(0, nrow(X), K)
  for (k in seq_len(K)) {
    centred <- sweep(X, 2L, object@means[k, ])
    total <- if (length(U)) rowSums((centred %*% (W %*% U))^2)
             else rowSums((centred %*% W) * centred)
    d <- as.integer(object@dimensions[k])
    h <- object@harmonics[[k]]
    xi <- centred %*% (W %*% h)
    logf <- projectionLogDensity(xi, total, object@V[k, seq_len(d)],
                                 object@residualVar[k], r)
    logJoint[, k] <- log(prior[k]) + logf + outsideTerm
  }
  # a density over `rank` dimensions of curves scaled by s
  logJoint + rank * log(s)
}

# The log-density of a Gaussian in r dimensions with covariance
# Q diag(lambda) Q' + b (I - Q Q') (d = length(lambda) columns in Q), from the
# scores xi = (x - mu)' Q of the curves and their squared distances
# total = |x - mu|^2 to the mean; with d = r there is no residual term.
projectionLogDensity <- function(xi, total, lambda, b, r) {
  d <- length(lambda)
  logf <- -0.5 * (rowSums(sweep(xi^2, 2L, lambda, "/")) + sum(log(2 * pi * lambda)))
  if (d < r) {
    residual <- pmax(total - rowSums(xi^2), 0)
    logf <- logf - 0.5 * (r - d) * log(2 * pi * b) - residual / (2 * b)
  }
  logf
}

# The coefficients of new curves in the fit's basis.
newCoefs <- function(object, newdata, argvals) {
  p <- ncol(object@data$coefs)
  if (is.matrix(newdata) || is.data.frame(newdata)) {
    blocks <- object@data$blocks
    grid <- if (is.null(argvals)) object@data$argvals else argvals
    basis <- if (length(blocks) == 1L) blocks[[1L]]$basis else NULL
    if (!inherits(basis, "corvalaneBasis") || is.null(grid))
      argError(paste("'newdata' as a matrix of values needs a fit of sampled curves;",
                     "give the new curves as coefficients or fd objects in the fit's basis"))
    values <- checkFiniteMatrix(newdata, "newdata")
    if (ncol(values) != length(grid))
      argError("'newdata' must have one column per sampling point (%d), not %d",
               length(grid), ncol(values))
    X <- bsplineSmooth(values, grid, basis)
    rownames(X) <- rownames(values)
    return(X)
  }
  X <- if (is.list(newdata) && !inherits(newdata, "fd") && !is.null(newdata[["coefs"]]))
    as.matrix(newdata[["coefs"]])
  else asCurves(newdata, varWeights = "equal")$coefs
  if (!is.numeric(X))
    argError("'newdata' must hold numeric basis coefficients, not %s values", typeof(X))
  if (ncol(X) != p)
    argError("'newdata' must have %d basis coefficients per curve (the fit's), not %d",
             p, ncol(X))
  if (!all(is.finite(X))) argError("'newdata' has missing or infinite coefficients")
  X
}
