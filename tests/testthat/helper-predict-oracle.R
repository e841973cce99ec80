# predict()'s density in plain R, kept as an oracle for the compiled one:
# the same formulas as the engine's (scores on the cluster's principal
# functions, residual, common subspace), with every row scaled on its own by
# a power of two and every quadratic form kept as a logarithm.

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
oracleProjectionScores <- function(object, X) {
  W <- object@data$basisProd
  L <- denseGramFactor(W)
  rank <- ncol(L)
  U <- object@subspace
  Uz <- if (length(U)) crossprod(L, U) else NULL
  # the dimension the clusters live in
  r <- if (length(U)) ncol(U) else rank
  K <- object@K
  d <- as.integer(object@dimensions)
  muz <- object@means %*% L
  centre <- if (length(U)) drop(object@subspaceCentre %*% L) else numeric(0)
  scaled <- oracleRowScaled(X %*% L, c(muz, centre))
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
  mixture <- oracleMixturePosteriors(logQ, constant, prior)
  norm <- mixture$loglik
  if (length(U) && rank > r) {
    # the part outside the common subspace, the same in every cluster
    zc <- Z - outer(scaled$factor, centre)
    v <- object@outsideVar
    H <- if (methods::.hasSlot(object, "outsideHarmonics")) object@outsideHarmonics else NULL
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
oracleMixturePosteriors <- function(logQ, constant, prior) {
  logJoint <- sweep(-0.5 * exp(logQ), 2L, constant, "+")
  logJoint[, prior == 0] <- -Inf
  top <- oracleRowMax(logJoint)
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

# The rows of x, each multiplied by the power of two that brings the largest
# magnitude of the row and of `with` near 1; the factors and their logs.
oracleRowScaled <- function(x, with) {
  largest <- rep(max(abs(range(with, 0))), nrow(x))
  for (j in seq_len(ncol(x))) largest <- pmax(largest, abs(x[, j]))
  e <- ifelse(largest > 0, -round(log2(largest)), 0)
  # in two factors: 2^e alone overflows for subnormal rows
  half <- trunc(e / 2)
  factor <- 2^half * 2^(e - half)
  list(x = x * factor, factor = factor, logFactor = e * log(2))
}


oracleRowMax <- function(a) {
  top <- a[, 1L]
  for (j in seq_len(ncol(a))[-1L]) top <- pmax(top, a[, j])
  top
}
