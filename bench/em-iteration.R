# One EM iteration (M-step, E-step, labels, log-likelihood) at p = 20, K = 4,
# n = 10 000 and 1 000 000, one thread: each scoring of the package against
# the same iteration in plain R on the same data, and the projection
# scoring's iteration against the eigenvector scoring's. First, the engine's
# iteration on well-separated clusters at 10^6 curves on 1 to 14 threads
# (EMITER_THREADS, such as "1,2,4" or "1:14", the default; EMITER_ROUNDS
# rounds, default 3), against a reference build of the package (the main
# branch's, installed in the library CORVALANE_REFERENCE_LIB, by default
# build/libmain) and against this machine's own bound on as many threads:
# its multiply-add peak at the instruction set the engine dispatches to and
# its read bandwidth, both measured here. Each build runs in its own R
# process (`Rscript em-iteration.R --iteration LIB THREADS` prints its
# seconds and the clusters' dimensions), the builds and thread counts taking
# turns.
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
  engineIteration(d, start, "projection", threads = threads, iterations = 10, times = times)
}
if (length(args) == 3 && args[1] == "--iteration") {
  it <- separatedIteration(1e6, as.integer(args[3]))
  cat(it$seconds, sum(it$dimensions), "\n")
  quit(save = "no")
}

# "1,2,4" or "1:14" or "1:4,8" as thread counts.
threadCounts <- function(text) {
  parts <- strsplit(strsplit(text, ",", fixed = TRUE)[[1]], ":", fixed = TRUE)
  sort(unique(unlist(lapply(parts, function(b) seq(as.integer(b[1]), as.integer(b[length(b)]))))))
}

# The multiply-add peak of one core and of t cores at the dispatched
# instruction set, and the read bandwidth on t threads (bounds.cpp, with the
# package's flags; the peak loops carry their own target attributes). Other
# jobs on a shared machine only ever lower what is measured, so the bounds
# are the best of two sets of 5 measurements, one before the iterations are
# timed and one after (`again`, the first set).
measuredBounds <- function(threads, again = NULL) {
  old <- Sys.getenv("PKG_CXXFLAGS")
  Sys.setenv(PKG_CXXFLAGS = paste(old, "-Wno-ignored-attributes"))
  env <- new.env()
  Rcpp::sourceCpp(file.path(benchDir, "bounds.cpp"), env = env, rebuild = TRUE,
                  cacheDir = tempfile("bounds"))
  Sys.setenv(PKG_CXXFLAGS = old)
  out <- list(kernel = env$dispatchedKernel(), peakOneCore = env$fmaPeakRate(1, 5),
              table = data.frame(threads = threads,
                                 peak_GFLOPs = vapply(threads, function(t) env$fmaPeakRate(t, 5), numeric(1)),
                                 bandwidth_GBs = vapply(threads, function(t) env$readBandwidth(0.8, t, 5),
                                                        numeric(1))))
  if (!is.null(again)) {
    out$peakOneCore <- max(out$peakOneCore, again$peakOneCore)
    out$table$peak_GFLOPs <- pmax(out$table$peak_GFLOPs, again$table$peak_GFLOPs)
    out$table$bandwidth_GBs <- pmax(out$table$bandwidth_GBs, again$table$bandwidth_GBs)
  }
  out
}

# The iteration's bound on t threads: its arithmetic at t times one core's
# peak, or the bytes its passes read and write at the bandwidth of t
# threads, whichever is longer. The arithmetic: the weighted cross products,
# K n r (r + 1) flops, and the scores product, 2 n r flops per principal
# function of every cluster (sumDims). The bytes: as iterationBound() in
# common.R.
threadBound <- function(t, n, r, K, sumDims, peakOneCore, bandwidth) {
  flops <- K * n * r * (r + 1) + 2 * n * r * sumDims
  bytes <- 8 * n * (2 * r + 6 * K + 2) + 4 * n * (3 + 3 * K)
  c(flop_ms = 1e3 * flops / (t * peakOneCore * 1e9), byte_ms = 1e3 * bytes / (bandwidth * 1e9),
    gflop = flops / 1e9)
}

# The iteration's seconds and the clusters' dimensions of every run.
engineRuns <- function(threads, rounds) {
  script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
  ours <- dirname(system.file(package = "Corvalane"))
  reference <- Sys.getenv("CORVALANE_REFERENCE_LIB", file.path(dirname(benchDir), "build", "libmain"))
  if (!dir.exists(file.path(reference, "Corvalane"))) reference <- NA_character_
  builds <- c(this = ours, reference = reference)
  builds <- builds[!is.na(builds)]
  runs <- expand.grid(build = names(builds), threads = threads, round = seq_len(rounds),
                      stringsAsFactors = FALSE)
  out <- vapply(seq_len(nrow(runs)), function(i) {
    out <- system2(file.path(R.home("bin"), "Rscript"),
                   c(shQuote(script), "--iteration", shQuote(builds[[runs$build[i]]]), runs$threads[i]),
                   stdout = TRUE, env = "OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1")
    as.numeric(strsplit(trimws(utils::tail(out, 1)), " ")[[1]][1:2])
  }, numeric(2))
  runs$seconds <- out[1, ]
  runs$sumDims <- out[2, ]
  runs
}

# Each thread count's median against the reference build's and its bound.
engineAgainstBounds <- function(runs, threads, bounds) {
  builds <- unique(runs$build)
  ms <- function(b, t, f = stats::median) 1e3 * f(runs$seconds[runs$build == b & runs$threads == t])
  sumDims <- stats::median(runs$sumDims[runs$build == "this"])
  one <- ms("this", 1)
  row <- function(t) {
    this <- ms("this", t)
    ref <- if ("reference" %in% builds) ms("reference", t) else NA_real_
    b <- threadBound(t, 1e6, 20, 4, sumDims, bounds$peakOneCore,
                     bounds$table$bandwidth_GBs[bounds$table$threads == t])
    data.frame(threads = t, this_ms = this, min_ms = ms("this", t, min), max_ms = ms("this", t, max),
               speedup = one / this, reference_ms = ref, reference_over_this = ref / this,
               flop_ms = b[["flop_ms"]], byte_ms = b[["byte_ms"]],
               over_bound = this / max(b[["flop_ms"]], b[["byte_ms"]]))
  }
  list(table = do.call(rbind, lapply(threads, row)), runs = runs,
       gflop = threadBound(1, 1e6, 20, 4, sumDims, 1, 1)[["gflop"]], sumDims = sumDims)
}
threads <- threadCounts(Sys.getenv("EMITER_THREADS", "1:14"))
rounds <- as.integer(Sys.getenv("EMITER_ROUNDS", "3"))
processor <- processorName()
before <- measuredBounds(threads)
runs <- engineRuns(threads, rounds)
bounds <- measuredBounds(threads, again = before)
cat(processor, "; engine kernel:", bounds$kernel, "; one core's peak:", bounds$peakOneCore, "GFLOP/s\n")
print(bounds$table)
engine <- engineAgainstBounds(runs, threads, bounds)
print(engine$table)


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
  "## The engine on well-separated clusters, against the reference build and this machine's bound",
  "",
  sprintf(paste("Processor: %s; the engine dispatches to its %s loops. Measured here",
                "(bench/bounds.cpp): one core's multiply-add peak at that instruction set",
                "%.1f GFLOP/s (12 chains of vector FMA per thread), and on t threads",
                "`peak_GFLOPs`; the read bandwidth of 0.8 GB on t threads `bandwidth_GBs`",
                "(each the best of 10, measured before and after the iterations)."), processor, bounds$kernel, bounds$peakOneCore),
  "",
  markdownTable(bounds$table),
  "",
  paste("n = 10^6, posteriors started near the simulated groups (every curve keeps a real",
        "posterior in one cluster), `engineIteration()` as below, on each thread count.",
        sprintf("`this_ms`: this build, the median of %d runs (`min_ms`, `max_ms`: their range),", rounds),
        "each in its own R process, builds and thread counts taking turns, on a machine",
        "shared with other jobs; `speedup`: 1 thread's median over t threads'.",
        "`reference_ms`: the build in CORVALANE_REFERENCE_LIB (NA when none is installed).",
        sprintf(paste("`flop_ms`: the iteration's %.2f GFLOP (cross products K n r (r + 1), scores",
                      "2 n r per principal function, %g functions) at t times one core's peak;"),
                engine$gflop, engine$sumDims),
        "`byte_ms`: the bytes its passes read and write at the bandwidth of t threads;",
        "`over_bound`: `this_ms` over the larger of the two, t threads against their own bound."),
  "",
  markdownTable(engine$table),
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
