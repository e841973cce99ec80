# Curves observed at 5 to 10 random points each: corvalane()'s model of
# sparsely observed curves against fdapace's FClust and against mclust on 5
# PACE scores (fdapace::FPCA of the sparse curves, then mclust::Mclust on the
# first 5 scores), on the tuning sets of datasets.R where some dense method
# reaches an ARI of 0.3 (quality.md), each curve's raw values subsampled
# (seeds 1, 2, 3). ARI at the known K, the K that BIC chooses among 1:6, and
# the seconds of each method, timed side by side in one process. Then one EM
# iteration of the engine against the same iteration in plain R.
# SPARSE_CORES (default 4) sets how many (set, seed) jobs run at once.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))
source(file.path(benchDir, "datasets.R"))
suppressPackageStartupMessages({
  library(fdapace)
  library(mclust)
})

# simulateCurves()'s values before their smoothing (the same draws)
simulatedValues <- function(n, K = 4, seed = 1) {
  set.seed(seed)
  t <- seq(0, 1, length.out = 50)
  group <- sample.int(K, n, replace = TRUE)
  means <- sapply(seq_len(K), function(k) sin(2 * pi * k * t) + k / 2)
  values <- t(means[, group]) +
    rnorm(n, sd = 0.6) %o% cos(pi * t) + rnorm(n, sd = 0.3) %o% sin(3 * pi * t) +
    matrix(rnorm(n * length(t), sd = 0.05), n)
  curves <- lapply(seq_len(n), function(i) list(args = t, vals = values[i, ]))
  list(name = sprintf("simulateCurves (n = %d, K = %d)", n, K), curves = curves, labels = group)
}

growthValues <- function() {
  g <- Corvalane::berkeleyGrowth
  list(name = "berkeleyGrowth", labels = g$sex,
       curves = lapply(seq_len(nrow(g$height)), function(i) list(args = g$age, vals = unname(g$height[i, ]))))
}

# The sets, as raw values: those of quality.md whose best ARI is at least 0.3.
sparseSets <- function() list(
  growthValues(),
  fromDataf("tecator", 20),
  within(fromDataf("tecator", 20, secondDifference), name <- "tecator, 2nd derivative"),
  fromDataf("geneexp", 10),
  waveforms(300),
  families(300),
  simulatedValues(400),
  canadianWeather("Temperature.C"),
  canadianWeather("log10precip"),
  phoneme(),
  mouseVertebrae(),
  sandGrains(),
  controlCharts(),
  cylinderBellFunnel())

# 5 to 10 of each curve's points, at random.
subsample <- function(set, seed) {
  set.seed(seed)
  lapply(set$curves, function(x) {
    keep <- sort(sample.int(length(x$args), min(length(x$args), sample(5:10, 1))))
    list(argvals = x$args[keep], values = x$vals[keep])
  })
}

timed <- function(expr) {
  start <- proc.time()[["elapsed"]]
  value <- tryCatch(expr, error = function(e) e)
  list(value = value, seconds = proc.time()[["elapsed"]] - start)
}

ariOf <- function(labels, truth) if (is.null(labels) || inherits(labels, "error")) NA_real_ else adjustedRand(labels, truth)

oneJob <- function(set, seed) {
  curves <- subsample(set, seed)
  truth <- as.integer(factor(set$labels))
  K <- length(unique(truth))
  Ly <- lapply(curves, `[[`, "values")
  Lt <- lapply(curves, `[[`, "argvals")
  set.seed(seed)
  ours <- timed(suppressMessages(corvalane(curves, K = K)))
  oursAll <- timed(suppressMessages(corvalane(curves, K = 1:6)))
  fclust <- timed(FClust(Ly, Lt, k = K, cmethod = "EMCluster",
                         optnsFPCA = list(dataType = "Sparse", methodSelectK = 5)))
  pace <- timed(FPCA(Ly, Lt, list(dataType = "Sparse", methodSelectK = 5)))
  scores <- if (inherits(pace$value, "error")) NULL else pace$value$xiEst[, seq_len(min(5, ncol(pace$value$xiEst))), drop = FALSE]
  mcK <- timed(if (is.null(scores)) stop("FPCA failed") else Mclust(scores, G = K, verbose = FALSE))
  mcAll <- timed(if (is.null(scores)) stop("FPCA failed") else Mclust(scores, G = 1:6, verbose = FALSE))
  label <- function(r, get) if (inherits(r$value, "error") || is.null(r$value)) NULL else get(r$value)
  data.frame(
    data = set$name, seed = seed, n = length(curves), K = K,
    ours = ariOf(label(ours, clusters), truth),
    fclust = ariOf(label(fclust, function(v) v$cluster), truth),
    mclust5 = ariOf(label(mcK, function(v) v$classification), truth),
    oursK = if (inherits(oursAll$value, "error")) NA else oursAll$value@K,
    mclustK = if (inherits(mcAll$value, "error")) NA else mcAll$value$G,
    oursDim = if (inherits(ours$value, "error")) NA else ours$value@dimensions[1],
    # the ARI of every dimension's fit at the known K, and mclust's model there
    oursByDim = if (inherits(ours$value, "error")) NA_character_ else
      paste(sprintf("%.2f", vapply(ours$value@formFits, function(f)
        if (is.null(f)) NA_real_ else adjustedRand(max.col(f@tik, ties.method = "first"), truth), 0)),
        collapse = " "),
    mclustModel = if (inherits(mcK$value, "error")) NA_character_ else mcK$value$modelName,
    oursSec = ours$seconds, fclustSec = fclust$seconds, mclustSec = pace$seconds + mcK$seconds,
    oursAllSec = oursAll$seconds, mclustAllSec = pace$seconds + mcAll$seconds,
    errors = paste(c(if (inherits(ours$value, "error")) paste("ours:", conditionMessage(ours$value)),
                     if (inherits(fclust$value, "error")) paste("FClust:", conditionMessage(fclust$value)),
                     if (inherits(pace$value, "error")) paste("FPCA:", conditionMessage(pace$value))),
                   collapse = "; "),
    stringsAsFactors = FALSE)
}

sets <- sparseSets()
jobs <- expand.grid(set = seq_along(sets), seed = 1:3)
cores <- as.integer(Sys.getenv("SPARSE_CORES", "4"))
rows <- parallel::mclapply(seq_len(nrow(jobs)), function(j) {
  Sys.setenv(OMP_NUM_THREADS = "1", OPENBLAS_NUM_THREADS = "1")
  options(Corvalane.threads = 1)
  oneJob(sets[[jobs$set[j]]], jobs$seed[j])
}, mc.cores = cores, mc.preschedule = FALSE)
failed <- vapply(rows, inherits, NA, what = "try-error")
if (any(failed)) print(rows[failed])
runs <- do.call(rbind, rows[!failed])
saveRDS(runs, file.path(resultsDir, "sparse.rds"))

med <- function(x) stats::median(x, na.rm = TRUE)
byset <- split(runs, factor(runs$data, levels = unique(runs$data)))
table <- do.call(rbind, lapply(byset, function(r) data.frame(
  data = r$data[1], n = r$n[1], K = r$K[1],
  ours = med(r$ours), FClust = med(r$fclust), mclust_pace5 = med(r$mclust5),
  ours_K = paste(r$oursK, collapse = " "), mclust_K = paste(r$mclustK, collapse = " "),
  ours_d = paste(r$oursDim, collapse = " "),
  ours_s = med(r$oursSec), ours_over_FClust = med(r$oursSec / r$fclustSec),
  ours_over_mclust = med(r$oursSec / r$mclustSec),
  ours16_over_mclust16 = med(r$oursAllSec / r$mclustAllSec),
  stringsAsFactors = FALSE)))
lost <- table$data[table$ours < pmax(table$FClust, table$mclust_pace5, na.rm = TRUE) - 0.01]
fmt <- function(x) ifelse(is.na(x), "NA", sprintf("%.2f", x))
wins <- function(a, b) sum(a >= b - 0.01, na.rm = TRUE)

# ---- one EM iteration: the engine against plain R -----------------------------
# The same iteration (E-step through each curve's posterior precision, M-step
# of the clusters' probabilistic PCA and the noise) in plain R.
plainIteration <- function(stats, par, d) {
  p <- ncol(stats$AtA[[1]])
  K <- length(par$nu)
  n <- length(stats$AtA)
  Cinv <- lapply(seq_len(K), function(k) {
    Q <- par$Q[[k]]
    diag(1 / par$eta[k], p) + Q %*% ((1 / par$lambda[[k]] - 1 / par$eta[k]) * t(Q))
  })
  logdetC <- vapply(seq_len(K), function(k) sum(log(par$lambda[[k]])) + (p - ncol(par$Q[[k]])) * log(par$eta[k]), 0)
  w <- numeric(K); s1 <- vector("list", K); s2 <- vector("list", K); res <- 0; L <- 0
  for (k in seq_len(K)) { s1[[k]] <- numeric(p); s2[[k]] <- matrix(0, p, p) }
  for (i in seq_len(n)) {
    A <- stats$AtA[[i]]; b0 <- stats$Aty[[i]]; yy <- stats$yy[i]; m <- stats$m[i]
    lf <- numeric(K); mz <- vector("list", K); V <- vector("list", K); r2 <- numeric(K)
    for (k in seq_len(K)) {
      P <- Cinv[[k]] + A / par$s2
      R <- chol(P)
      b <- b0 - A %*% par$nu[[k]]
      sol <- backsolve(R, forwardsolve(t(R), b))
      rr <- yy - 2 * sum(par$nu[[k]] * b0) + sum(par$nu[[k]] * (A %*% par$nu[[k]]))
      lf[k] <- -0.5 * (m * log(2 * pi * par$s2) + logdetC[k] + 2 * sum(log(diag(R))) +
                       (rr - sum(b * sol) / par$s2) / par$s2)
      mz[[k]] <- par$nu[[k]] + sol / par$s2
      V[[k]] <- chol2inv(R)
      r2[k] <- yy - 2 * sum(mz[[k]] * b0) + sum(mz[[k]] * (A %*% mz[[k]])) + sum(A * V[[k]])
    }
    j <- lf + log(par$pi)
    top <- max(j); post <- exp(j - top); L <- L + top + log(sum(post)); post <- post / sum(post)
    for (k in seq_len(K)) {
      e <- mz[[k]] - par$nu[[k]]
      w[k] <- w[k] + post[k]; s1[[k]] <- s1[[k]] + post[k] * e
      s2[[k]] <- s2[[k]] + post[k] * (tcrossprod(e) + V[[k]]); res <- res + post[k] * r2[k]
    }
  }
  for (k in seq_len(K)) {
    shift <- s1[[k]] / w[k]
    S <- s2[[k]] / w[k] - tcrossprod(shift)
    e <- eigen((S + t(S)) / 2, symmetric = TRUE)
    par$nu[[k]] <- par$nu[[k]] + shift
    par$eta[k] <- mean(e$values[(d + 1):p])
    par$Q[[k]] <- e$vectors[, seq_len(d), drop = FALSE]
    par$lambda[[k]] <- e$values[seq_len(d)]
  }
  par$pi <- w / n
  par$s2 <- res / sum(stats$m)
  list(par = par, loglik = L)
}

iterationBench <- function() {
  set <- phoneme()
  curves <- subsample(set, 1)
  K <- 5; d <- 2
  fit <- suppressMessages(corvalane(curves, K = K, fixedDimension = d, nbInit = 2))
  basis <- fit@data$blocks[[1]]$basis
  W <- fit@data$basisProd
  L <- t(chol(W))
  stats <- list(AtA = list(), Aty = list(), yy = numeric(), m = integer())
  for (i in seq_along(curves)) {
    A <- Corvalane:::bsplineEval(basis, curves[[i]]$argvals) %*% t(solve(L))
    stats$AtA[[i]] <- crossprod(A); stats$Aty[[i]] <- crossprod(A, curves[[i]]$values)
    stats$yy[i] <- sum(curves[[i]]$values^2); stats$m[i] <- length(curves[[i]]$values)
  }
  par <- list(nu = lapply(1:K, function(k) drop(t(L) %*% fit@means[k, ])),
              Q = lapply(1:K, function(k) t(L) %*% fit@harmonics[[k]][, 1:d, drop = FALSE]),
              lambda = lapply(1:K, function(k) fit@V[k, 1:d]), eta = fit@residualVar,
              pi = as.numeric(fit@priorProportions), s2 = fit@options$sparse$noiseVar[Corvalane:::sparseRow(fit)])
  plain <- plainIteration(stats, par, d)
  engineLoglik <- sum(predict(fit)$loglik)
  plainSeconds <- median(replicate(3, system.time(plainIteration(stats, par, d))[["elapsed"]]))
  # the engine: runs of 1 and 41 iterations from the same start, that never stop early
  design <- Corvalane:::sparseDesign(list(curves = lapply(curves, function(x) list(t = x$argvals, y = x$values))), basis)
  run <- function(iterations) {
    options <- list(K = K, nbInit = 0, nbIterInit = 1, nbIteration = iterations, epsilon = -1,
                    hard = FALSE, threads = 1, dimensions = d, startDimension = d, kmeansStart = FALSE)
    system.time(Corvalane:::callSparseFit(design, W, options, list(as.integer(fit@cls))))[["elapsed"]]
  }
  engineSeconds <- median(replicate(5, (run(41) - run(1)) / 40))
  data.frame(n = length(curves), points = sum(stats$m), p = ncol(W), K = K, d = d,
             engine_ms = 1e3 * engineSeconds, plainR_ms = 1e3 * plainSeconds,
             plainR_over_engine = plainSeconds / engineSeconds,
             loglik_difference = abs(plain$loglik - engineLoglik))
}
iteration <- iterationBench()

lines <- c(
  "# Sparse curves: 5 to 10 points per curve",
  "",
  paste("Every curve of the tuning sets of bench/datasets.R where some dense method reaches an ARI of",
        "0.3 (quality.md) keeps 5 to 10 of its raw values at random (seeds 1, 2, 3; medians over them).",
        "`ours`: `corvalane()` on the list of curves (the model of sparsely observed curves, its defaults:",
        "10 random starts and a k-means start, d from 0 to 4 by BIC); `FClust`: fdapace's",
        "`FClust(k = K, cmethod = \"EMCluster\", optnsFPCA = list(dataType = \"Sparse\", methodSelectK = 5))`;",
        "`mclust_pace5`: `Mclust(G = K)` on the first 5 scores of `fdapace::FPCA(dataType = \"Sparse\")`.",
        "ARI at the known K. `ours_K`, `mclust_K`: the K chosen by BIC among 1:6 per seed; `ours_d`: the",
        "dimension BIC chose at the known K per seed. Seconds: ours at the known K, and ratios to each peer",
        "timed in the same process (FClust at the known K; FPCA + Mclust(G = K); the 1:6 runs: ours over",
        "FPCA + Mclust(G = 1:6)); jobs ran 4 at a time."),
  "",
  "| data | n | K | ours | FClust | mclust_pace5 | ours_K | mclust_K | ours_d | ours_s | ours/FClust | ours/mclust | ours16/mclust16 |",
  "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |",
  sprintf("| %s | %d | %d | %s | %s | %s | %s | %s | %s | %.2f | %.2f | %.2f | %.2f |", table$data, table$n,
          table$K, fmt(table$ours), fmt(table$FClust), fmt(table$mclust_pace5), table$ours_K,
          table$mclust_K, table$ours_d, table$ours_s, table$ours_over_FClust, table$ours_over_mclust,
          table$ours16_over_mclust16),
  "",
  sprintf("- At least as good (within 0.01) as FClust on %d of %d sets, as mclust on 5 PACE scores on %d of %d.",
          wins(table$ours, table$FClust), sum(!is.na(table$FClust)),
          wins(table$ours, table$mclust_pace5), sum(!is.na(table$mclust_pace5))),
  sprintf("- Median ARI over the sets: ours %.2f, FClust %.2f, mclust on 5 PACE scores %.2f.",
          med(table$ours), med(table$FClust), med(table$mclust_pace5)),
  sprintf("- BIC chose the known K in %d of %d runs for ours, %d of %d for mclust.",
          sum(runs$oursK == runs$K, na.rm = TRUE), nrow(runs), sum(runs$mclustK == runs$K, na.rm = TRUE), nrow(runs)),
  "",
  "## Where we lose",
  "",
  paste("On the sets where ours is more than 0.01 below a peer: the ARI of our fit of each dimension d",
        "= 0 to 4 at the known K (BIC chose `ours_d`), and the covariance model mclust chose on the PACE",
        "scores, per seed."),
  "",
  "| data | seed | ours_d | ARI for d = 0 1 2 3 4 | FClust | mclust_pace5 | mclust model |",
  "| --- | --- | --- | --- | --- | --- | --- |",
  with(runs[runs$data %in% lost, ], sprintf("| %s | %d | %s | %s | %s | %s | %s |", data, seed, oursDim,
                                             oursByDim, fmt(fclust), fmt(mclust5), mclustModel)),
  if (any(nzchar(runs$errors))) c("", "Errors:", paste0("- ", runs$data[nzchar(runs$errors)], ", seed ",
                                                       runs$seed[nzchar(runs$errors)], ": ", runs$errors[nzchar(runs$errors)])),
  "",
  "## One EM iteration",
  "",
  paste("An M-step and an E-step of the engine (the mean of 40 iterations of a run that never stops",
        "early, median of 5 runs) against the same iteration written in plain R (per-curve posterior",
        "precision by chol(), median of 3), on the sparse phoneme curves of seed 1 under the fitted",
        "parameters of K = 5, d = 2. `loglik_difference`: |plain R's log-likelihood - the engine's| under",
        "the same parameters."),
  "",
  "| n | points | p | K | d | engine_ms | plainR_ms | plainR_over_engine | loglik_difference |",
  "| --- | --- | --- | --- | --- | --- | --- | --- | --- |",
  sprintf("| %d | %d | %d | %d | %d | %.2f | %.1f | %.0f | %.2g |", iteration$n, iteration$points, iteration$p,
          iteration$K, iteration$d, iteration$engine_ms, iteration$plainR_ms, iteration$plainR_over_engine,
          iteration$loglik_difference))
writeLines(lines, file.path(resultsDir, "sparse.md"))
cat(lines, sep = "\n")
