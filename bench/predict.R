# predict() on 10^6 new curves (p = 20, K = 4, one thread) against one EM
# iteration of the engine on the same curves, and against the dense Gaussian
# (full covariance, Cholesky) in plain R that scores them the same way. Then
# predict() of a default fit on the default threads of this machine (and on
# those of PREDICT_THREADS, such as "1,4"), each against one iteration on as
# many threads.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))

Sys.setenv(OMP_NUM_THREADS = "1", OPENBLAS_NUM_THREADS = "1")
n <- 1e6
d <- simulateCurves(n, p = 20, K = 4)
train <- seq_len(1e4)
set.seed(1)
fit <- corvalane(corvalaneData(d$coefs[train, ], d$basisProd), K = 4, nbInit = 3,
                 residual = "free", subspace = 1)
newdata <- list(coefs = d$coefs)
predictSeconds <- stats::median(replicate(3, system.time(predict(fit, newdata))[["elapsed"]]))
iteration <- engineIteration(d, randomPosteriors(n, 4, 1), "projection", iterations = 3, times = 3)

# The same posteriors from the full covariance of every cluster.
denseScores <- function(fit, X) {
  W <- fit@data$basisProd
  e <- eigen(W, symmetric = TRUE)
  L <- e$vectors %*% diag(sqrt(e$values))
  Z <- X %*% L
  logJoint <- sapply(seq_len(fit@K), function(k) {
    d <- fit@dimensions[k]
    Q <- crossprod(L, fit@harmonics[[k]][, seq_len(d), drop = FALSE])
    S <- Q %*% (fit@V[k, seq_len(d)] * t(Q)) + fit@residualVar[k] * (diag(ncol(L)) - Q %*% t(Q))
    R <- chol((S + t(S)) / 2)
    white <- backsolve(R, t(Z) - drop(crossprod(L, fit@means[k, ])), transpose = TRUE)
    log(fit@priorProportions[k]) - 0.5 * (ncol(Z) * log(2 * pi) + 2 * sum(log(diag(R))) + colSums(white^2))
  })
  top <- apply(logJoint, 1, max)
  exp(logJoint - top - log(rowSums(exp(logJoint - top))))
}
denseSeconds <- stats::median(replicate(3, system.time(denseScores(fit, d$coefs))[["elapsed"]]))
agreement <- max(abs(unname(predict(fit, newdata)$z) - denseScores(fit, d$coefs)))

tab <- data.frame(n = n, predict_s = predictSeconds, em_iteration_s = iteration$seconds,
                  predict_over_iteration = predictSeconds / iteration$seconds,
                  dense_plainR_s = denseSeconds, dense_over_predict = denseSeconds / predictSeconds,
                  largest_posterior_difference = agreement)
# The default threads as a fit outside any plan takes them, without the
# one-thread limit above; predict() of a default fit follows the option.
Sys.unsetenv(c("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS"))
byDefault <- Corvalane:::defaultThreads(n, parallel = FALSE)
threadCounts <- sort(unique(c(1L, byDefault, as.integer(strsplit(Sys.getenv("PREDICT_THREADS", ""),
                                                                  ",")[[1]]))))
onThreads <- do.call(rbind, lapply(threadCounts, function(t) {
  old <- options(Corvalane.threads = t)
  on.exit(options(old))
  seconds <- stats::median(replicate(5, system.time(predict(fit, newdata))[["elapsed"]]))
  iteration <- engineIteration(d, randomPosteriors(n, 4, 1), "projection", threads = t,
                               iterations = 3, times = 3)$seconds
  data.frame(threads = t, default = t == byDefault, predict_s = seconds, em_iteration_s = iteration,
             predict_over_iteration = seconds / iteration)
}))
print(onThreads)

writeResults("predict", c(
  "# predict() on new curves, p = 20, K = 4, one thread",
  "",
  paste("Median elapsed seconds of 3 runs, same data and process. `predict_s`: predict() of",
        "10^6 curves in coefficients under a fit of 10^4 of them (one E-step of the engine",
        "through the clustering entry, each far curve scaled on its own). `em_iteration_s`: one EM iteration of the engine on the",
        "10^6 curves (`engineIteration()` in common.R). `dense_plainR_s`: the posteriors from",
        "every cluster's full covariance by Cholesky in plain R; `largest_posterior_difference`",
        "is between the two."),
  "",
  markdownTable(tab),
  "",
  "## On the default threads",
  "",
  sprintf(paste("predict() of the same default fit (its threads chosen by the default rule)",
                "with `options(Corvalane.threads = t)`, median of 5, against one EM iteration",
                "on t threads (median of 3), without the one-thread limit above. This machine's",
                "default for 10^6 curves: %d threads (%s, %d cores available)."),
          byDefault, processorName(), Corvalane:::availableCoreCount()),
  "",
  markdownTable(onThreads)))
print(tab)
cat(sprintf("predict() / one EM iteration: %.2f\n", predictSeconds / iteration$seconds))
