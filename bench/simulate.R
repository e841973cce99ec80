# simulate() of 10^5 and 10^6 curves (p = 20, K = 4) against the same
# mixture drawn by mclust::simVVV() (model VVV, each cluster's full covariance
# in coefficients) and by a plain-R dense draw (Cholesky of every cluster's
# covariance); the draws' moments are checked against the covariance.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))

Sys.setenv(OMP_NUM_THREADS = "1", OPENBLAS_NUM_THREADS = "1")
d <- simulateCurves(1e4, p = 20, K = 4)
set.seed(1)
fit <- corvalane(corvalaneData(d$coefs, d$basisProd), K = 4, nbInit = 3, residual = "free",
                 subspace = 1)

# Each cluster's covariance in coefficients: with W = V D V', x = z D^-1/2 V'
# turns the whitened covariance S into B' S B.
coefCovariances <- function(fit) {
  e <- eigen(fit@data$basisProd, symmetric = TRUE)
  L <- e$vectors %*% diag(sqrt(e$values))
  B <- t(e$vectors) / sqrt(e$values)
  lapply(seq_len(fit@K), function(k) {
    dk <- fit@dimensions[k]
    Q <- crossprod(L, fit@harmonics[[k]][, seq_len(dk), drop = FALSE])
    S <- Q %*% (fit@V[k, seq_len(dk)] * t(Q)) + fit@residualVar[k] * (diag(ncol(L)) - Q %*% t(Q))
    S <- crossprod(B, S %*% B)
    (S + t(S)) / 2
  })
}
sigma <- coefCovariances(fit)

denseDraw <- function(n) {
  labels <- sample.int(fit@K, n, replace = TRUE, prob = fit@proportions)
  X <- matrix(0, n, ncol(d$coefs))
  for (k in seq_len(fit@K)) {
    rows <- which(labels == k)
    R <- chol(sigma[[k]])
    X[rows, ] <- sweep(matrix(rnorm(length(rows) * ncol(X)), length(rows)) %*% R, 2L,
                       fit@means[k, ], "+")
  }
  X
}

mclustParameters <- list(pro = as.vector(fit@proportions), mean = t(fit@means),
                         variance = list(modelName = "VVV", d = ncol(d$coefs), G = fit@K,
                                         sigma = simplify2array(sigma)))

rows <- lapply(c(1e5, 1e6), function(n) {
  ours <- medianTime(simulate(fit, n = n), times = 5)
  dense <- medianTime(denseDraw(n), times = 5)
  peer <- if (requireNamespace("mclust", quietly = TRUE))
    medianTime(mclust::simVVV(mclustParameters, n), times = 5) else NA_real_
  data.frame(n = n, simulate_s = ours, mclust_sim_s = peer, dense_plainR_s = dense,
             mclust_over_simulate = peer / ours, dense_over_simulate = dense / ours)
})
tab <- do.call(rbind, rows)

# The draws' covariance of cluster 1 against its own, relative to its largest entry.
draws <- simulate(fit, n = 2e5, seed = 2)
one <- draws$coefs[attr(draws, "cluster") == 1L, ]
agreement <- max(abs(stats::cov(one) - sigma[[1]])) / max(abs(sigma[[1]]))

writeResults("simulate", c(
  "# simulate() of a fit, p = 20, K = 4, one thread",
  "",
  paste("Median elapsed seconds of 5 runs, same fit, data and process. `simulate_s`:",
        "simulate(fit, n = n), each cluster drawn through one triangular factor of its",
        "covariance in coefficients (the QR triangle of its whitened terms' factors).",
        "`mclust_sim_s`: mclust::simVVV() of",
        "model VVV with the same proportions, means and full covariances in coefficients;",
        "`dense_plainR_s`: the same by a Cholesky factor per cluster in plain R. Ratios above",
        "1: simulate() is faster."),
  "",
  markdownTable(tab),
  "",
  sprintf(paste("Largest difference between the covariance of 2 x 10^5 draws in cluster 1 and",
                "the fitted one, relative to its largest entry: %.3g."), agreement)))
print(tab)
cat(sprintf("covariance agreement: %.3g\n", agreement))
