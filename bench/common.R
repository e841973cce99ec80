# Shared helpers of the benchmarks: simulated curves, timing, peak memory.
suppressPackageStartupMessages(library(Corvalane))

benchDir <- local({
  args <- commandArgs(trailingOnly = FALSE)
  file <- sub("^--file=", "", args[grep("^--file=", args)])
  if (length(file)) dirname(normalizePath(file[1])) else "bench"
})
resultsDir <- file.path(benchDir, "results")
dir.create(resultsDir, showWarnings = FALSE)

# n curves in a cubic B-spline basis of p functions on [0, 1], drawn from K
# groups that differ in mean shape and in their main modes of variation.
simulateCurves <- function(n, p = 20, K = 4, seed = 1) {
  set.seed(seed)
  basis <- Corvalane:::bsplineBasis(c(0, 1), p)
  t <- seq(0, 1, length.out = 50)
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
                      thd = 0.2, scoring = "eigenvector") {
  input <- Corvalane:::engineInput(d$coefs, d$basisProd, K = K, thd = thd, epsilon = epsilon,
                                   nbInit = nbInit, nbIterInit = nbIterInit,
                                   nbIteration = nbIteration, scoring = scoring)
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
