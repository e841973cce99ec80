# Cost of the projection scoring as the number of curves grows, n = 1e3 to
# 1e6 at p = 20, K = 4: whole fits, one EM iteration on 1 and 8 threads next
# to this machine's bound and to the same iteration in plain R, a start of
# either scoring, and the memory of a fit. Each size runs in its own R
# process so that its peak memory is its own; the peak counter is reset
# after the curves are made, so the figure is what the fits need with the
# data already in memory.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))

sizes <- c(1e3, 1e4, 1e5, 1e6)
nbFits <- 5
manyThreads <- 8
settings <- list(p = 20, K = 4, nbInit = 5, nbIterInit = 20, nbIteration = 200,
                 epsilon = 1e-6, thd = 0.2)

# One line of output: n, the medians over the fits (seeds 1..nbFits) of
# elapsed and CPU seconds and main-run iterations, the number of fits that
# ended with an empty cluster, the median ARI, the memory figures, then the
# seconds of one iteration of the projection scoring on 1 and on manyThreads
# threads, of one start of either scoring on 1 thread, and of plain R.
childCode <- function(n, startFile) sprintf('
d <- simulateCurves(%d, p = %d, K = %d)
group <- d$group
d <- list(coefs = d$coefs, basisProd = d$basisProd)
kmeans <- readRDS(%s)
invisible(gc(FALSE))
dataMb <- as.numeric(object.size(d$coefs)) / 2^20
before <- residentMemoryMb()
reset <- resetPeakMemory()
fit <- function(seed, ...) {
  set.seed(seed)
  engineFit(d, K = %d, thd = %g, scoring = "projection", startTik = kmeans, ...)
}
runs <- vapply(seq_len(%d), function(seed) {
  t <- system.time(f <- fit(seed, nbInit = %d, nbIterInit = %d, nbIteration = %d, epsilon = %g))
  c(t[["elapsed"]], t[["user.self"]] + t[["sys.self"]], length(f@loglikTotal) - 1, f@empty,
    adjustedRand(f@cls, group))
}, numeric(5))
peak <- peakMemoryMb()
# The first of a few random starts whose run does not empty a cluster.
for (seed in 1:5) {
  start <- randomPosteriors(%d, %d, seed)
  one <- suppressWarnings(engineIteration(d, start, "projection", threads = 1))
  if (!is.na(one$seconds)) break
}
many <- engineIteration(d, start, "projection", threads = %d)
projectionStart <- engineStart(d, %d, "projection", threads = 1)
eigenvectorStart <- engineStart(d, %d, "eigenvector", threads = 1)
Z <- whitenedCoordinates(d$coefs, d$basisProd)
plain <- stats::median(replicate(3, system.time(plainRProjectionIteration(Z, one$tik))[["elapsed"]]))
med <- apply(runs, 1, stats::median)
cat(paste(c(%d, med[1:3], sum(runs[4, ]), med[5], dataMb, before, peak, reset,
            one$seconds, many$seconds, projectionStart, eigenvectorStart, plain)), "\\n")',
  n, settings$p, settings$K, deparse(startFile), settings$K, settings$thd, nbFits, settings$nbInit,
  settings$nbIterInit, settings$nbIteration, settings$epsilon, n, settings$K, manyThreads,
  settings$K, settings$K, n)

# BLAS on one thread: the plain-R reference is measured on one core too.
Sys.setenv(OMP_NUM_THREADS = "1", OPENBLAS_NUM_THREADS = "1")
bounds <- machineBounds(manyThreads)
# The k-means start of corvalane(), made here: its temporaries would
# otherwise stay in the child's resident memory and hide what the fits take.
kmeansStartFile <- function(n) {
  d <- simulateCurves(n, p = settings$p, K = settings$K)
  set.seed(1)
  file <- tempfile(fileext = ".rds")
  saveRDS(kmeansStart(d$coefs, d$basisProd, settings$K), file)
  file
}
rows <- lapply(sizes, function(n) {
  cat("n =", n, "\n")
  startFile <- kmeansStartFile(n)
  v <- suppressWarnings(as.numeric(strsplit(trimws(inChildProcess(childCode(n, startFile))), " +")[[1]]))
  unlink(startFile)
  if (length(v) != 15 || !isTRUE(v[10] == 1))
    stop("the run at n = ", n, " failed or could not reset its peak-memory counter")
  data.frame(n = v[1], seconds = v[2], cpu_seconds = v[3], main_iterations = v[4],
             empty_fits = v[5], ARI = v[6], data_MB = v[7], rss_before_fit_MB = v[8],
             peak_MB = v[9], fit_extra_MB = v[9] - v[8], extra_over_data = (v[9] - v[8]) / v[7],
             iteration_1_s = v[11], iteration_many_s = v[12], projection_start_s = v[13],
             eigenvector_start_s = v[14], plainR_s = v[15])
})
tab <- do.call(rbind, rows)

# One row per size and thread count.
iterations <- do.call(rbind, lapply(seq_len(nrow(tab)), function(i) {
  t <- tab[i, ]
  b <- iterationBound(t$n, settings$p, settings$K, bounds)
  ms <- 1e3 * c(t$iteration_1_s, t$iteration_many_s)
  data.frame(n = t$n, threads = bounds$threads, ms_per_iteration = ms, bound_ms = b$bound_ms,
             over_bound = ms / b$bound_ms, plainR_ms = 1e3 * t$plainR_s,
             plainR_over_engine = 1e3 * t$plainR_s / ms,
             start_ms = c(1e3 * t$projection_start_s, NA),
             eigenvector_start_ms = c(1e3 * t$eigenvector_start_s, NA),
             start_over_eigenvector = c(t$projection_start_s / t$eigenvector_start_s, NA))
}))

plotScaling <- function(tab, iterations, file) {
  png(file, width = 1000, height = 450, res = 110)
  op <- par(mfrow = c(1, 2), mar = c(4.5, 4.5, 2.5, 1))
  on.exit({ par(op); dev.off() })
  one <- iterations[iterations$threads == 1, ]
  many <- iterations[iterations$threads != 1, ]
  plot(one$n, one$ms_per_iteration, log = "xy", type = "b", pch = 19, xlab = "curves (n)",
       ylab = "ms per EM iteration", main = "One iteration (p = 20, K = 4)",
       ylim = range(c(iterations$ms_per_iteration, iterations$bound_ms, one$plainR_ms)))
  lines(many$n, many$ms_per_iteration, type = "b", pch = 17, col = "darkorange")
  lines(one$n, one$bound_ms, lty = 2, col = "grey40")
  lines(many$n, many$bound_ms, lty = 3, col = "darkorange")
  lines(one$n, one$plainR_ms, type = "b", pch = 1, col = "steelblue")
  lines(one$n, one$eigenvector_start_ms, type = "b", pch = 4, col = "purple")
  legend("topleft", c("projection, 1 thread", sprintf("projection, %d threads", manyThreads),
                      "bound, 1 thread", sprintf("bound, %d threads", manyThreads),
                      "plain R, 1 thread", "eigenvector scoring, a start, 1 thread"),
         lty = c(1, 1, 2, 3, 1, 1), pch = c(19, 17, NA, NA, 1, 4),
         col = c("black", "darkorange", "grey40", "darkorange", "steelblue", "purple"),
         bty = "n", cex = 0.8)
  plot(tab$n, tab$peak_MB, log = "xy", type = "b", pch = 19, xlab = "curves (n)",
       ylab = "MB", main = "Memory of a fit",
       ylim = range(c(tab$peak_MB, tab$data_MB, pmax(tab$fit_extra_MB, 0.05))))
  lines(tab$n, pmax(tab$fit_extra_MB, 0.05), type = "b", pch = 17, col = "darkorange")
  lines(tab$n, tab$data_MB, type = "b", pch = 1, col = "steelblue")
  lines(tab$n, 2.5 * tab$data_MB, lty = 3, col = "firebrick")
  legend("bottomright", c("peak of the R process", "added by the fits", "coefficient matrix",
                          "2.5 x the coefficients"),
         lty = c(1, 1, 1, 3), pch = c(19, 17, 1, NA),
         col = c("black", "darkorange", "steelblue", "firebrick"), bty = "n", cex = 0.85)
}
plotScaling(tab, iterations, file.path(resultsDir, "scaling.png"))
utils::write.csv(merge(tab, iterations), file.path(resultsDir, "scaling.csv"), row.names = FALSE)

at <- function(n, threads) iterations[iterations$n == n & iterations$threads == threads, ]
perCurve <- function(from, to) (at(to, 1)$ms_per_iteration / to) / (at(from, 1)$ms_per_iteration / from)
last <- tab[nrow(tab), ]
writeResults("scaling", c(
  "# Scaling with the number of curves: the projection scoring",
  "",
  sprintf(paste("`simulateCurves(n, p = %d, K = %d)`, projection scoring (free residual variances,",
                "no common subspace), through the engine. Each size runs in its own R process, BLAS",
                "on one thread."), settings$p, settings$K),
  "",
  "## This machine, measured in the same run",
  "",
  paste("Read bandwidth of a 0.8 GB array and the rate of Eigen's weighted cross product (a",
        "rank update of 512 x 20 blocks, r (r + 1) flops per row), compiled with the",
        "package's flags and, `crossProduct_native_GFLOPs`, with `-march=native`",
        "(bench/bounds.cpp); on 8 threads each thread has its own block. The engine's own",
        "block products use AVX2 and FMA where the processor has them, so the bound below",
        "takes the faster rate."),
  "",
  markdownTable(bounds),
  "",
  "## One EM iteration",
  "",
  paste("An iteration is the M-step, E-step, labels, log-likelihood and the copy of the best",
        "state, timed as (a run of 1 + m iterations - a run of 1) / m, m = max(10, 5e5 / n),",
        "from the same random soft posteriors, median of 5. `bound_ms`: the larger of the weighted cross products",
        "(K n r (r + 1) flops) at the faster kernel rate above and the bytes the passes read and write",
        "at the bandwidth above, for the same thread count. `plainR_ms`: the same maths in",
        "plain R (`plainRProjectionIteration()` in common.R, from the whitened coordinates),",
        "one thread, median of 3. The eigenvector scoring's runs empty a cluster within an",
        "iteration or two of a soft start, so both scorings are also timed as one random start",
        "of one iteration, one thread (`start_ms`, `eigenvector_start_ms`; `engineStart()`, m",
        "starts):",
        "the iteration plus what a start costs either scoring alike (the draws of the",
        "posteriors, the copies of the best state, the criteria)."),
  "",
  markdownTable(iterations),
  "",
  sprintf("Time per iteration per curve, one thread (1.00 = linear): n = 1e4 -> 1e5: %.2f, 1e5 -> 1e6: %.2f.",
          perCurve(1e4, 1e5), perCurve(1e5, 1e6)),
  sprintf(paste("n = 1e6: %.0f ms per iteration on one thread (target <= 300), %.0f ms on %d threads",
                "(target <= 100); %.1f x the bound on one thread; plain R %.0f x slower; a start",
                "of the projection scoring %.2f x one of the eigenvector scoring (target <= 1.5)."),
          at(1e6, 1)$ms_per_iteration, at(1e6, manyThreads)$ms_per_iteration, manyThreads,
          at(1e6, 1)$over_bound, at(1e6, 1)$plainR_over_engine, at(1e6, 1)$start_over_eigenvector),
  "",
  "## Whole fits and memory",
  "",
  sprintf(paste("One fit = %d random starts and the k-means start of `corvalane()` (computed",
                "in another process), each of at most %d iterations, then a main run of at most %d",
                "(`epsilon = %g`, `thd = %.1f`), one thread; %d fits with seeds 1 to %d, medians of",
                "their time, CPU time, main-run iterations and ARI against the simulated groups;",
                "`empty_fits`: fits that ended with an empty cluster. Memory: the process's peak",
                "resident size (VmHWM) over the fits, counted from after the curves were simulated;",
                "`fit_extra_MB` is what the fits add to the R session holding the data."),
          settings$nbInit, settings$nbIterInit, settings$nbIteration, settings$epsilon,
          settings$thd, nbFits, nbFits),
  "",
  markdownTable(tab[, c("n", "seconds", "cpu_seconds", "main_iterations", "empty_fits", "ARI",
                        "data_MB", "rss_before_fit_MB", "peak_MB", "fit_extra_MB",
                        "extra_over_data")]),
  "",
  sprintf("n = 1e6: a fit took %.0f s (median); the fits added %.0f MB, %.2f x the coefficients (target <= 2.5).",
          last$seconds, last$fit_extra_MB, last$extra_over_data),
  "",
  "![time and memory against n](scaling.png)"))
