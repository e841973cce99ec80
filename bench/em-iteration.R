# One EM iteration (M-step, E-step, labels, log-likelihood) at p = 20, K = 4,
# n = 10 000 and 1 000 000, one thread: each scoring of the package against
# the same iteration in plain R on the same data, and the projection
# scoring's iteration against the eigenvector scoring's. First, the engine's
# iteration on well-separated clusters at 10^6 curves on 1 to 14 threads
# (EMITER_THREADS, default 1,2,4,8,14),
# against a reference build of the package (the main branch's, installed in
# the library CORVALANE_REFERENCE_LIB, by default build/libmain) and against
# the bound of one core's 512-bit peak. Each build runs in its own R process
# (`Rscript em-iteration.R --iteration LIB THREADS` prints its seconds), the
# builds and thread counts taking turns.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) == 3 && args[1] == "--iteration") {
  .libPaths(c(args[2], .libPaths()))
}
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))

# The engine's iteration from posteriors near the simulated groups, which the
# fit keeps: every curve has a real posterior in one cluster only.
separatedIteration <- function(n, threads, times = 3) {
  d <- simulateCurves(n, p = 20, K = 4)
  start <- matrix(0.01, n, 4)
  start[cbind(seq_len(n), d$group)] <- 0.97
  engineIteration(d, start, "projection", threads = threads, iterations = 10, times = times)$seconds
}
if (length(args) == 3 && args[1] == "--iteration") {
  cat(separatedIteration(1e6, as.integer(args[3])), "\n")
  quit(save = "no")
}

# One core's 512-bit peak (16 double multiply-adds a cycle) for the
# iteration's arithmetic, the dense weighted cross products K n r (r + 1):
# about 27 ms on this machine's processor.
peakBoundSeconds <- 0.027

engineAgainstReference <- function(rounds = 3) {
  script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
  ours <- dirname(system.file(package = "Corvalane"))
  reference <- Sys.getenv("CORVALANE_REFERENCE_LIB", file.path(dirname(benchDir), "build", "libmain"))
  if (!dir.exists(file.path(reference, "Corvalane"))) reference <- NA_character_
  builds <- c(this = ours, reference = reference)
  builds <- builds[!is.na(builds)]
  threads <- as.integer(strsplit(Sys.getenv("EMITER_THREADS", "1,2,4,8,14"), ",")[[1]])
  runs <- expand.grid(build = names(builds), threads = threads, round = seq_len(rounds),
                      stringsAsFactors = FALSE)
  runs$seconds <- vapply(seq_len(nrow(runs)), function(i) {
    out <- system2(file.path(R.home("bin"), "Rscript"),
                   c(shQuote(script), "--iteration", shQuote(builds[[runs$build[i]]]), runs$threads[i]),
                   stdout = TRUE, env = "OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1")
    as.numeric(utils::tail(out, 1))
  }, numeric(1))
  med <- stats::aggregate(seconds ~ build + threads, runs, stats::median)
  ms <- function(b, t) 1e3 * med$seconds[med$build == b & med$threads == t]
  row <- function(t) {
    this <- ms("this", t)
    ref <- if ("reference" %in% names(builds)) ms("reference", t) else NA_real_
    data.frame(threads = t, this_ms = this, reference_ms = ref, reference_over_this = ref / this,
               over_bound = this / (1e3 * peakBoundSeconds))
  }
  do.call(rbind, lapply(threads, row))
}
engine <- engineAgainstReference()
print(engine)


plainRPcaScores <- function(X, L, w, m) {
  w <- w / sum(w)
  keep <- w > 1e-4
  if (!any(keep)) keep <- w > 0
  Xc <- sweep(X[keep, , drop = FALSE], 2, colSums(X[keep, , drop = FALSE] * w[keep]))
  B <- (Xc * sqrt(w[keep])) %*% L
  s <- eigen(crossprod(B), symmetric = TRUE)
  u <- (Xc %*% L) %*% s$vectors[, seq_len(m), drop = FALSE]
  u <- sweep(u, 2, sqrt(colSums(u^2)), "/")
  scores <- matrix(0, nrow(X), m)
  scores[keep, ] <- u
  list(values = s$values[seq_len(m)], scores = scores)
}
# The eigenvector scoring's iteration in plain R.
plainREigenvectorIteration <- function(X, W, tik, thd = 0.2) {
  K <- ncol(tik); m <- min(dim(X))
  e <- eigen(W, symmetric = TRUE)
  L <- e$vectors %*% diag(sqrt(pmax(e$values, 0)))
  logJoint <- matrix(log(colMeans(tik)), nrow(X), K, byrow = TRUE)
  for (k in seq_len(K)) {
    pca <- plainRPcaScores(X, L, tik[, k], m)
    d <- screeDimension(pca$values, thd)
    s <- pca$scores[, seq_len(d), drop = FALSE]
    t <- tik[, k]
    mu <- colSums(s * t) / sum(t)
    v <- colSums(sweep(s, 2, mu)^2 * t) / sum(t)
    logJoint[, k] <- logJoint[, k] + rowSums(dnorm(s, rep(mu, each = nrow(X)),
                                                   rep(sqrt(v), each = nrow(X)), log = TRUE))
  }
  top <- apply(logJoint, 1, max)
  post <- exp(logJoint - top)
  total <- rowSums(post)
  list(tik = post / total, cls = max.col(post, "first"), loglik = sum(top + log(total)))
}

Sys.setenv(OMP_NUM_THREADS = "1", OPENBLAS_NUM_THREADS = "1")
rows <- lapply(c(1e4, 1e6), function(n) {
  cat("n =", n, "\n")
  d <- simulateCurves(n, p = 20, K = 4)
  times <- if (n > 1e5) 3 else 5
  # The first of a few random starts whose run does not empty a cluster.
  for (seed in 1:5) {
    start <- randomPosteriors(n, 4, seed)
    projection <- suppressWarnings(engineIteration(d, start, "projection", times = times))
    if (!is.na(projection$seconds)) break
  }
  projectionStart <- engineStart(d, 4, "projection", times = times)
  eigenvectorStart <- engineStart(d, 4, "eigenvector", times = times)
  # The plain-R iterations: the projection scoring's from the posteriors the
  # package's iterations reached (the whitening is once per fit in both),
  # the eigenvector scoring's from soft random posteriors, as a start is.
  Z <- whitenedCoordinates(d$coefs, d$basisProd)
  plainProjection <- stats::median(replicate(times, system.time(
    plainRProjectionIteration(Z, projection$tik))[["elapsed"]]))
  plainEigenvector <- stats::median(replicate(times, system.time(
    plainREigenvectorIteration(d$coefs, d$basisProd, start))[["elapsed"]]))
  data.frame(n = n, projection_s = projection$seconds, plainR_projection_s = plainProjection,
             projection_speedup = plainProjection / projection$seconds,
             projection_start_s = projectionStart, eigenvector_start_s = eigenvectorStart,
             plainR_eigenvector_s = plainEigenvector,
             eigenvector_speedup = plainEigenvector / eigenvectorStart,
             projection_over_eigenvector = projectionStart / eigenvectorStart)
})
tab <- do.call(rbind, rows)

writeResults("em-iteration", c(
  "# One EM iteration, p = 20, K = 4",
  "",
  "## The engine on well-separated clusters, against the reference build",
  "",
  paste("n = 10^6, posteriors started near the simulated groups (every curve keeps a real",
        "posterior in one cluster), `engineIteration()` as below, on each thread count.",
        "`this_ms`: this build,",
        "`reference_ms`: the build in CORVALANE_REFERENCE_LIB (NA when none is installed),",
        "each the median of 3 runs in their own R processes taking",
        "turns. `over_bound`: this build's time over one core's 512-bit peak for the",
        "iteration's arithmetic (27 ms)."),
  "",
  markdownTable(engine),
  "",
  "## Against plain R, one thread",
  "",
  paste("Median elapsed seconds, same data and process. `projection_s`: the projection",
        "scoring's iteration, (a run of 1 + m iterations - a run of 1) / m, m = max(10, 5e5 / n),",
        "from the same soft random posteriors (`engineIteration()` in common.R), so start-up,",
        "whitening and conversions are excluded. The eigenvector scoring's runs empty a cluster",
        "within an iteration or two of a soft start, so both scorings are also timed as one",
        "random start of one iteration (`*_start_s`, `engineStart()`, m starts): the iteration",
        "plus what a start costs either scoring alike (the draws of the posteriors, the copies of",
        "the best state, the criteria), which makes `projection_over_eigenvector` a ratio of",
        "whole starts. The plain-R iterations do the same maths: the projection scoring's from",
        "the whitened coordinates and the posteriors the package reached",
        "(`plainRProjectionIteration()`), the eigenvector scoring's with crossprod, symmetric",
        "eigen() and dnorm() from soft random posteriors. `*_speedup`: plain R over the package",
        "(for the eigenvector scoring, over a whole start)."),
  "",
  markdownTable(tab)))
