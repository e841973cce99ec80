# A dense Gaussian reference for the projection scoring, in plain R linear
# algebra only: the parameters of a fit become the full covariance of each
# cluster in whitened coordinates, whose density is evaluated through its
# Cholesky factor. Nothing here calls the package, so a fault in the
# engine's (or predict()'s) short-cut formulas cannot cancel out.

# L with W = L L' on the range of W (p x rank): z = x L has the L2 geometry
# of the curves as its Euclidean one.
denseGramFactor <- function(W) {
  e <- eigen((W + t(W)) / 2, symmetric = TRUE)
  keep <- e$values > 1e-12 * max(e$values)
  e$vectors[, keep, drop = FALSE] %*% diag(sqrt(e$values[keep]), sum(keep))
}

# Mean and covariance of cluster k in whitened coordinates:
#   Q diag(lambda) Q' + b (P - Q Q') + H diag(v) H',
# H and v the principal directions and variances outside the subspace (or
# b0 (I - P) for an isotropic outside),
# with P the projector on the common subspace (P = I and no outside term without
# one), and outside the subspace the common mean, the centre of all curves.
denseClusterGaussian <- function(fit, k, L) {
  rank <- ncol(L)
  d <- as.integer(fit@dimensions[k])
  Q <- crossprod(L, fit@harmonics[[k]])
  lambda <- fit@V[k, seq_len(d)]
  identity <- diag(rank)
  centre <- drop(crossprod(L, fit@means[k, ]))
  if (length(fit@subspace) > 0L) {
    U <- crossprod(L, fit@subspace)
    P <- U %*% t(U)
    outside <- identity - P
    centre <- drop(P %*% centre + outside %*% crossprod(L, fit@subspaceCentre))
    H <- fit@outsideHarmonics
    outsidePart <- if (length(H)) {
      Hz <- crossprod(L, H)
      Hz %*% (fit@outsideVar * t(Hz))
    } else fit@outsideVar * outside
  } else {
    P <- identity
    outsidePart <- 0
  }
  residualPart <- if (fit@residualVar[k] > 0) fit@residualVar[k] * (P - Q %*% t(Q)) else 0
  sigma <- Q %*% (lambda * t(Q)) + residualPart + outsidePart
  list(mean = centre, covariance = (sigma + t(sigma)) / 2)
}

# log N(z_i; mean, covariance) for the rows of z, log-determinant by Cholesky.
denseLogNormal <- function(z, mean, covariance) {
  R <- chol(covariance)
  white <- backsolve(R, t(z) - mean, transpose = TRUE)
  -0.5 * (ncol(z) * log(2 * pi) + 2 * sum(log(diag(R))) + colSums(white^2))
}

# n x K log-densities of the curves X (coefficients) under the fit's clusters.
denseLogDensities <- function(fit, X, W) {
  L <- denseGramFactor(W)
  z <- X %*% L
  vapply(seq_len(ncol(fit@tik)), function(k) {
    g <- denseClusterGaussian(fit, k, L)
    denseLogNormal(z, g$mean, g$covariance)
  }, numeric(nrow(X)))
}

denseLogSumExp <- function(a) {
  top <- apply(a, 1L, max)
  top + log(rowSums(exp(a - top)))
}

# The posteriors (from the proportions they were computed with) and the
# log-likelihood (with the proportions of the fit) of the curves X.
denseMixture <- function(fit, X, W) {
  logf <- denseLogDensities(fit, X, W)
  logPosterior <- sweep(logf, 2L, log(as.vector(fit@priorProportions)), "+")
  logJoint <- sweep(logf, 2L, log(as.vector(fit@proportions)), "+")
  perCurve <- denseLogSumExp(logJoint)
  list(tik = exp(logPosterior - denseLogSumExp(logPosterior)), loglik = sum(perCurve),
       perCurve = perCurve, logf = logf)
}

# K groups of curves about means `spread` apart, each with isotropic noise of
# sd `sd`, in a random Gram geometry.
separatedCurves <- function(K, n, p, spread, sd, seed) {
  set.seed(seed)
  group <- rep(seq_len(K), length.out = n)
  centres <- matrix(rnorm(K * p, sd = spread), K, p)
  X <- centres[group, ] + matrix(rnorm(n * p, sd = sd), n)
  G <- crossprod(matrix(rnorm(p * p), p)) / p + diag(0.5, p)
  list(coefs = X, basisProd = G, group = group)
}

# Curves with structure in few dimensions and a little noise in all: three
# groups with their own means and modes, so that a common subspace holding
# 95% of the variance leaves some of it outside.
formCurves <- function(n = 90, p = 7, seed = 1) {
  set.seed(seed)
  group <- rep(1:3, length.out = n)
  centres <- matrix(rnorm(3 * p, sd = 2), 3, p)
  modes <- matrix(rnorm(3 * p), 3, p)
  X <- centres[group, ] + rnorm(n, sd = 1.5) * modes[group, ] + matrix(rnorm(n * p, sd = 0.3), n)
  G <- crossprod(matrix(rnorm(p * p), p)) / p + diag(0.5, p)
  list(coefs = X, basisProd = G, group = group)
}
