# Shared helpers of the benchmarks: simulated curves, timing, peak memory.
suppressPackageStartupMessages(library(Corvalane))

# A script writes its results next to itself: a user bench (bench/*.R) into
# bench/results/, a one-off study (bench/studies/*.R) into
# bench/studies/results/. benchDir is bench/ either way, where the shared
# helpers are; benchResultsDir holds the user benches' results, which some
# studies read (quality.md).
scriptDir <- local({
  args <- commandArgs(trailingOnly = FALSE)
  file <- sub("^--file=", "", args[grep("^--file=", args)])
  if (length(file)) dirname(normalizePath(file[1])) else "bench"
})
benchDir <- if (basename(scriptDir) == "studies") dirname(scriptDir) else scriptDir
resultsDir <- file.path(scriptDir, "results")
benchResultsDir <- file.path(benchDir, "results")
dir.create(resultsDir, showWarnings = FALSE)

# n curves in a cubic B-spline basis of p functions on [0, 1], drawn from K
# groups that differ in mean shape and in their main modes of variation,
# observed with noise at 50 points (2 p + 10 from p = 21 on), whose least
# squares fit gives the coefficients. Fewer points than coefficients would
# leave the fit undetermined (at p = 100, coefficients near 1e80), and
# interpolation (as many) turns the noise into oscillations far larger
# than the curves.
simulateCurves <- function(n, p = 20, K = 4, seed = 1) {
  set.seed(seed)
  basis <- Corvalane:::bsplineBasis(c(0, 1), p)
  t <- seq(0, 1, length.out = max(50, 2 * p + 10))
  B <- Corvalane:::bsplineEval(basis, t)
  group <- sample.int(K, n, replace = TRUE)
  means <- sapply(seq_len(K), function(k) sin(2 * pi * k * t) + k / 2)
  values <- t(means[, group]) +
    rnorm(n, sd = 0.6) %o% cos(pi * t) + rnorm(n, sd = 0.3) %o% sin(3 * pi * t) +
    matrix(rnorm(n * length(t), sd = 0.05), n)
  coefs <- t(qr.solve(B, t(values)))
  list(coefs = coefs, basisProd = Corvalane:::bsplineGram(basis), group = group, basis = basis)
}

# Median elapsed seconds per evaluation of expr over `times` measurements.
# Fast expressions are repeated within a measurement so that each lasts about
# 0.2 s, well above the timer's resolution.
medianTime <- function(expr, times = 5) {
  expr <- substitute(expr)
  env <- parent.frame()
  first <- system.time(eval(expr, env))[["elapsed"]]
  reps <- max(1L, as.integer(ceiling(0.2 / max(first, 1e-4))))
  stats::median(vapply(seq_len(times), function(i) {
    gc(FALSE)
    system.time(for (r in seq_len(reps)) eval(expr, env))[["elapsed"]] / reps
  }, numeric(1)))
}

# Peak resident memory of this process so far, in MB (Linux).
peakMemoryMb <- function() {
  status <- readLines("/proc/self/status")
  line <- grep("^VmHWM:", status, value = TRUE)
  if (!length(line)) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

# Runs `code` (a string of R) in a fresh Rscript and returns its last line of
# output, so each measurement gets its own peak-memory counter.
inChildProcess <- function(code) {
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf("source(%s)", deparse(file.path(benchDir, "common.R"))), code), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = FALSE)
  utils::tail(out, 1)
}

writeResults <- function(name, lines) {
  path <- file.path(resultsDir, paste0(name, ".md"))
  writeLines(lines, path)
  cat(lines, sep = "\n")
  invisible(path)
}

markdownTable <- function(df, digits = 3) {
  fmt <- vapply(df, function(col) if (is.numeric(col)) format(signif(col, digits)) else as.character(col),
                character(nrow(df)))
  fmt <- matrix(fmt, nrow = nrow(df))
  c(paste("|", paste(names(df), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(df)), collapse = " | "), "|"),
    apply(fmt, 1, function(r) paste("|", paste(r, collapse = " | "), "|")))
}

engineFit <- function(d, K, nbInit = 5, nbIterInit = 20, nbIteration = 200, epsilon = 1e-6,
                      thd = 0.2, scoring = "eigenvector", threads = 1,
                      startTik = matrix(numeric(0), 0, 0)) {
  input <- Corvalane:::engineInput(d$coefs, d$basisProd, K = K, thd = thd, epsilon = epsilon,
                                   nbInit = nbInit, nbIterInit = nbIterInit,
                                   nbIteration = nbIteration, scoring = scoring,
                                   threads = threads, startTik = startTik)
  .Call(Corvalane:::RcorvalaMain, input, methods::new("CorvalaneOutput"))
}

# Median elapsed seconds of fun(seed) over the seeds, and the result of each
# seed. A call under 0.2 s is timed again, repeated with the same seed (the
# same work), so that the measurement is well above the timer's resolution.
timeBySeed <- function(fun, seeds = 1:5) {
  results <- vector("list", length(seeds))
  times <- numeric(length(seeds))
  for (i in seq_along(seeds)) {
    gc(FALSE)
    first <- system.time(results[[i]] <- fun(seeds[i]))[["elapsed"]]
    times[i] <- if (first < 0.2) {
      reps <- as.integer(ceiling(0.2 / max(first, 1e-4)))
      system.time(for (r in seq_len(reps)) fun(seeds[i]))[["elapsed"]] / reps
    } else first
  }
  list(seconds = stats::median(times), results = results)
}

# Adjusted Rand index of two partitions (Hubert and Arabie, 1985): 1 for the
# same partition up to relabelling, about 0 for independent ones.
adjustedRand <- function(a, b) {
  tab <- table(a, b)
  pairs <- function(x) sum(x * (x - 1) / 2)
  index <- pairs(tab)
  rows <- pairs(rowSums(tab))
  cols <- pairs(colSums(tab))
  expected <- rows * cols / pairs(sum(tab))
  (index - expected) / ((rows + cols) / 2 - expected)
}

# Resets this process's peak resident memory (VmHWM) to its current size, so
# that peakMemoryMb() afterwards measures one step alone (Linux >= 4.0).
resetPeakMemory <- function() {
  isTRUE(tryCatch({ writeLines("5", "/proc/self/clear_refs"); TRUE },
                  error = function(e) FALSE, warning = function(w) FALSE))
}

# Current resident memory of this process, in MB (Linux).
residentMemoryMb <- function() {
  line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
  if (!length(line)) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

# Wraps each of `parts`, functions of the package's namespace, in a timer of
# its elapsed seconds (elapsed, as the engine runs on several threads); the
# environment returned holds their sums in `seconds`.
timeNamespaceParts <- function(parts) {
  clock <- new.env()
  clock$seconds <- setNames(numeric(length(parts)), parts)
  ns <- asNamespace("Corvalane")
  for (name in intersect(parts, ls(ns))) local({
    original <- get(name, ns)
    part <- name
    timed <- function(...) {
      started <- proc.time()[["elapsed"]]
      on.exit(clock$seconds[[part]] <- clock$seconds[[part]] + proc.time()[["elapsed"]] - started)
      original(...)
    }
    unlockBinding(part, ns)
    assign(part, timed, ns)
  })
  clock
}

# ---- The projection scoring's EM iteration --------------------------------

# coefs %*% L with W = L L': the coordinates the engine whitens once per fit.
whitenedCoordinates <- function(coefs, basisProd) {
  e <- eigen((basisProd + t(basisProd)) / 2, symmetric = TRUE)
  keep <- e$values > 1e-12 * max(e$values)
  coefs %*% (e$vectors[, keep, drop = FALSE] %*% diag(sqrt(e$values[keep]), sum(keep)))
}

screeDimension <- function(values, thd) {
  v <- pmax(values, 0); gaps <- abs(diff(v)); M <- length(gaps)
  if (M <= 1) return(M)
  for (c in seq_len(M - 1)) if (thd * max(gaps) > max(gaps[(c + 1):M])) return(c)
  M
}

# One EM iteration of the projection scoring in plain R, from the whitened
# coordinates Z and posteriors tik: the same maths as the engine's (weighted
# moments, eigen(), the scree dimension capped one below the cluster's rank,
# scores and residuals, log-sum-exp posteriors, the log-likelihood with the
# refreshed proportions, MAP labels).
plainRProjectionIteration <- function(Z, tik, thd = 0.2) {
  n <- nrow(Z); r <- ncol(Z); K <- ncol(tik)
  logDensity <- matrix(0, n, K)
  for (k in seq_len(K)) {
    w <- tik[, k] / sum(tik[, k])
    mu <- colSums(Z * w)
    Zc <- sweep(Z, 2, mu)
    es <- eigen(crossprod(Zc * sqrt(w)), symmetric = TRUE)
    lambda <- pmax(es$values, 0)
    d <- min(screeDimension(lambda, thd), max(sum(lambda > 1e-10 * lambda[1]) - 1, 0))
    xi <- Zc %*% es$vectors[, seq_len(d), drop = FALSE]
    b <- (sum(lambda) - sum(lambda[seq_len(d)])) / (r - d)
    # the projection density: normal scores on the d directions, an
    # isotropic residual of variance b in the other r - d
    residual <- pmax(rowSums(Zc^2) - rowSums(xi^2), 0)
    logDensity[, k] <- -0.5 * (rowSums(xi^2 / rep(lambda[seq_len(d)], each = n)) +
                                 sum(log(2 * pi * lambda[seq_len(d)])) +
                                 (r - d) * log(2 * pi * b) + residual / b)
  }
  logSumExp <- function(a) { top <- apply(a, 1, max); top + log(rowSums(exp(a - top))) }
  logJoint <- sweep(logDensity, 2, log(colMeans(tik)), "+")
  post <- exp(logJoint - logSumExp(logJoint))
  loglik <- sum(logSumExp(sweep(logDensity, 2, log(colMeans(post)), "+")))
  list(tik = post, cls = max.col(post, "first"), loglik = loglik)
}

# Soft posteriors drawn as a random start draws them.
randomPosteriors <- function(n, K, seed = 1) {
  set.seed(seed)
  u <- matrix(stats::rexp(n * K), n, K)
  u / rowSums(u)
}

# Iterations (or starts) timed together at n curves: enough for a run of a
# few tenths of a second, far above the timer's resolution.
timedRepeats <- function(n) max(10L, as.integer(round(5e5 / n)))

# Median seconds of one EM iteration of the engine: a run of up to
# `iterations + 1` iterations from startTik minus a run of 1, over the
# iterations the long run made beyond the short one (epsilon < 0: no run stops
# on convergence; one may stop on an empty cluster, which the eigenvector
# scoring meets within a few iterations of a soft start). Start-up,
# whitening and conversions cancel out; what remains is the M-step, E-step,
# labels, log-likelihood and the copy of the best state that a real fit
# makes. Also the posteriors of the long run and the iterations timed (NA
# seconds when the long run stopped within two iterations).
engineIteration <- function(d, startTik, scoring, threads = 1,
                            iterations = timedRepeats(nrow(d$coefs)), times = 5) {
  run <- function(nbIteration) {
    input <- Corvalane:::engineInput(d$coefs, d$basisProd, K = ncol(startTik), thd = 0.2,
                                     epsilon = -1, nbInit = 0, nbIterInit = 1,
                                     nbIteration = nbIteration, scoring = scoring,
                                     startTik = startTik, threads = threads)
    .Call(Corvalane:::RcorvalaMain, input, methods::new("CorvalaneOutput"))
  }
  long <- run(iterations + 1)
  timed <- length(long@loglikTotal) - 2  # the main run's iterations beyond the first
  if (timed < 2) {
    warning(sprintf("the %s run stopped after %d iterations: no time", scoring, timed + 1))
    return(list(seconds = NA_real_, tik = long@tik, iterations = timed))
  }
  spans <- vapply(seq_len(times), function(i) {
    gc(FALSE)
    tl <- system.time(run(iterations + 1))[["elapsed"]]
    ts <- system.time(run(1))[["elapsed"]]
    (tl - ts) / timed
  }, numeric(1))
  list(seconds = stats::median(spans), tik = long@tik, iterations = timed,
       dimensions = long@dimensions)
}

# Median seconds of one random start of one iteration: a fit of
# `starts + 1` soft random starts minus a fit of 1, over `starts`. A start
# always makes its iteration (a run stops on an empty cluster only after one),
# so this times the eigenvector scoring too, whose runs from a soft start
# empty a cluster within an iteration or two at these sizes. Besides the
# iteration it holds what a start costs either scoring alike: the draws of the
# posteriors, the copies of the best state and the criteria of the run.
engineStart <- function(d, K, scoring, threads = 1, starts = timedRepeats(nrow(d$coefs)),
                        times = 5) {
  run <- function(nbInit) {
    input <- Corvalane:::engineInput(d$coefs, d$basisProd, K = K, thd = 0.2, epsilon = -1,
                                     nbInit = nbInit, nbIterInit = 1, nbIteration = 1,
                                     scoring = scoring, threads = threads)
    set.seed(1)
    output <- methods::new("CorvalaneOutput")
    system.time(.Call(Corvalane:::RcorvalaMain, input, output))[["elapsed"]]
  }
  stats::median(vapply(seq_len(times), function(i) {
    gc(FALSE)
    (run(starts + 1) - run(1)) / starts
  }, numeric(1)))
}

# The processor's name as lscpu gives it (else /proc/cpuinfo's), with its
# family and model where lscpu gives them (a virtual machine's name can be
# as short as "AMD EPYC").
processorName <- function() {
  lines <- tryCatch(system2("lscpu", stdout = TRUE, stderr = FALSE), error = function(e) character(0),
                    warning = function(w) character(0))
  field <- function(name) sub(sprintf("^%s:[[:space:]]*", name), "",
                              grep(sprintf("^%s:", name), lines, value = TRUE))[1]
  name <- field("Model name")
  if (is.na(name) && file.exists("/proc/cpuinfo"))
    name <- sub("^model name[[:space:]]*:[[:space:]]*", "",
                grep("^model name", readLines("/proc/cpuinfo", warn = FALSE), value = TRUE))[1]
  if (is.na(name)) return("unknown processor")
  family <- field("CPU family")
  model <- field("Model")
  if (is.na(family) || is.na(model)) name else sprintf("%s (family %s, model %s)", name, family, model)
}

# This machine's bounds, measured with the package's compiler flags (see
# bounds.cpp): read bandwidth in GB/s and the weighted cross-product rate in
# GFLOP/s, on 1 and on `threads` threads.
machineBounds <- function(threads = 8, rows = 512, cols = 20) {
  # Eigen's flood of -Wignored-attributes says nothing about the code.
  old <- Sys.getenv("PKG_CXXFLAGS")
  on.exit(Sys.setenv(PKG_CXXFLAGS = old))
  # The kernel rate with the package's flags, and with this processor's own
  # instructions (the engine's products use AVX2 and FMA where it has them).
  compiled <- function(flags) {
    Sys.setenv(PKG_CXXFLAGS = paste(old, "-Wno-ignored-attributes", flags))
    env <- new.env()
    Rcpp::sourceCpp(file.path(benchDir, "bounds.cpp"), env = env, rebuild = TRUE,
                    cacheDir = tempfile("bounds"))
    env
  }
  portable <- compiled("")
  native <- compiled("-march=native")
  data.frame(threads = c(1, threads),
             bandwidth_GBs = c(portable$readBandwidth(0.8, 1, 3), portable$readBandwidth(0.8, threads, 3)),
             crossProduct_GFLOPs = c(portable$crossProductRate(rows, cols, 1, 3),
                                     portable$crossProductRate(rows, cols, threads, 3)),
             crossProduct_native_GFLOPs = c(native$crossProductRate(rows, cols, 1, 3),
                                            native$crossProductRate(rows, cols, threads, 3)))
}

# The projection iteration's bound at n curves, r coordinates, K clusters:
# the larger of its weighted cross products, K n r (r + 1) flops at the
# faster of the two kernel rates, and the bytes its passes read and write (the coordinates
# twice; the posteriors read by the M-step, written by the E-step, read by the
# log-likelihood and the labels, copied into the best state; normalisers,
# labels and indicators) at the read bandwidth.
iterationBound <- function(n, r, K, bounds) {
  rate <- pmax(bounds$crossProduct_GFLOPs, bounds$crossProduct_native_GFLOPs)
  flopSeconds <- K * n * r * (r + 1) / (rate * 1e9)
  bytes <- 8 * n * (2 * r + 6 * K + 2) + 4 * n * (3 + 3 * K)
  byteSeconds <- bytes / (bounds$bandwidth_GBs * 1e9)
  data.frame(flop_ms = 1e3 * flopSeconds, byte_ms = 1e3 * byteSeconds,
             bound_ms = 1e3 * pmax(flopSeconds, byteSeconds))
}

# corvalane()'s k-means start as the engine takes it: one-hot posteriors of
# the k-means partition of the whitened coefficients (none, 0 x 0, when
# k-means cannot split the curves into K groups).
kmeansStart <- function(coefs, basisProd, K) {
  labels <- Corvalane:::kmeansPartition(Corvalane:::whitenCoefs(coefs, basisProd), K)
  if (is.null(labels)) matrix(numeric(0), 0, 0) else Corvalane:::oneHot(labels, K)
}

# A table of quality.md by the first cell of its header, as a data frame.
qualityTable <- function(lines, first) {
  start <- grep(sprintf("^\\| %s \\|", first), lines)[1]
  end <- start + 1L
  while (end < length(lines) && startsWith(lines[end + 1L], "|")) end <- end + 1L
  cells <- lapply(strsplit(lines[c(start, (start + 2L):end)], "\\|"), function(r) trimws(r[-1]))
  out <- as.data.frame(do.call(rbind, cells[-1]), stringsAsFactors = FALSE)
  names(out) <- cells[[1]]
  out
}
