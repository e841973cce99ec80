# Cost of a whole clustering fit as the number of curves grows: n = 1e3 to
# 1e6 at p = 20, K = 4. Each size runs in its own R process so that its peak
# memory is its own; the peak counter is reset after the curves are made, so
# the figure is what the fit needs with the data already in memory.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))

sizes <- c(1e3, 1e4, 1e5, 1e6)
nbFits <- 5
settings <- list(p = 20, K = 4, nbInit = 5, nbIterInit = 20, nbIteration = 200,
                 epsilon = 1e-6, thd = 0.2)

# One line of output: n, the medians over the fits (seeds 1..nbFits) of
# elapsed and CPU seconds and main-run iterations, the number of fits that
# ended with an empty cluster, the median ARI, the median time of one EM
# iteration, then the memory figures.
childCode <- function(n) sprintf('
d <- simulateCurves(%d, p = %d, K = %d)
group <- d$group
d <- list(coefs = d$coefs, basisProd = d$basisProd)
invisible(gc(FALSE))
dataMb <- as.numeric(object.size(d$coefs)) / 2^20
before <- residentMemoryMb()
reset <- resetPeakMemory()
fit <- function(seed, ...) { set.seed(seed); engineFit(d, K = %d, thd = %g, ...) }
runs <- vapply(seq_len(%d), function(seed) {
  t <- system.time(f <- fit(seed, nbInit = %d, nbIterInit = %d, nbIteration = %d, epsilon = %g))
  c(t[["elapsed"]], t[["user.self"]] + t[["sys.self"]], length(f@loglikTotal) - 1, f@empty,
    adjustedRand(f@cls, group))
}, numeric(5))
# One EM iteration: 21 random starts of one iteration each minus 1 start.
# A start always does its one iteration, whereas a longer run may end early
# on an empty cluster; the difference also holds 20 random draws of the
# posteriors and the copies of the best state, as a real fit does.
perIteration <- vapply(seq_len(%d), function(seed) {
  tl <- system.time(fit(seed, nbInit = 21, nbIterInit = 1, nbIteration = 1, epsilon = -1))
  ts <- system.time(fit(seed, nbInit = 1, nbIterInit = 1, nbIteration = 1, epsilon = -1))
  (tl[["elapsed"]] - ts[["elapsed"]]) / 20
}, numeric(1))
med <- apply(runs, 1, stats::median)
cat(paste(c(%d, med[1:3], sum(runs[4, ]), med[5], stats::median(perIteration),
            dataMb, before, peakMemoryMb(), reset)), "\\n")',
  n, settings$p, settings$K, settings$K, settings$thd, nbFits, settings$nbInit,
  settings$nbIterInit, settings$nbIteration, settings$epsilon, nbFits, n)

# One core: the engine is single-threaded; keep R's BLAS so as well.
Sys.setenv(OMP_NUM_THREADS = "1", OPENBLAS_NUM_THREADS = "1")
rows <- lapply(sizes, function(n) {
  cat("n =", n, "\n")
  v <- suppressWarnings(as.numeric(strsplit(trimws(inChildProcess(childCode(n))), " +")[[1]]))
  if (length(v) != 11 || !isTRUE(v[11] == 1))
    stop("the run at n = ", n, " failed or could not reset its peak-memory counter")
  budget <- settings$nbInit * settings$nbIterInit + settings$nbIteration
  data.frame(n = v[1], seconds = v[2], cpu_seconds = v[3], main_iterations = v[4],
             empty_fits = v[5], ARI = v[6], iteration_s = v[7], full_budget_s = budget * v[7],
             data_MB = v[8], rss_before_fit_MB = v[9], peak_MB = v[10],
             fit_extra_MB = v[10] - v[9])
})
tab <- do.call(rbind, rows)

plotScaling <- function(tab, file) {
  png(file, width = 1000, height = 450, res = 110)
  op <- par(mfrow = c(1, 2), mar = c(4.5, 4.5, 2.5, 1))
  on.exit({ par(op); dev.off() })
  plot(tab$n, tab$seconds, log = "xy", type = "b", pch = 19, xlab = "curves (n)",
       ylab = "seconds", main = "Time of a fit (p = 20, K = 4)",
       ylim = range(c(tab$seconds, tab$full_budget_s, 600), na.rm = TRUE))
  lines(tab$n, tab$full_budget_s, type = "b", pch = 2, col = "darkorange")
  lines(tab$n, tab$full_budget_s[1] * tab$n / tab$n[1], lty = 2, col = "grey50")
  abline(h = 600, col = "firebrick", lty = 3)
  legend("bottomright", c("measured fit", "all 300 iterations (projected)", "linear in n",
                          "10 minutes"),
         lty = c(1, 1, 2, 3), pch = c(19, 2, NA, NA),
         col = c("black", "darkorange", "grey50", "firebrick"), bty = "n", cex = 0.85)
  plot(tab$n, tab$peak_MB, log = "xy", type = "b", pch = 19, xlab = "curves (n)",
       ylab = "MB", main = "Memory of a fit",
       ylim = range(c(tab$peak_MB, tab$data_MB, pmax(tab$fit_extra_MB, 0.05), 2048)))
  lines(tab$n, pmax(tab$fit_extra_MB, 0.05), type = "b", pch = 17, col = "darkorange")
  lines(tab$n, tab$data_MB, type = "b", pch = 1, col = "steelblue")
  abline(h = 2048, col = "firebrick", lty = 3)
  legend("bottomright", c("peak of the R process", "added by the fit", "coefficient matrix",
                          "2 GB"),
         lty = c(1, 1, 1, 3), pch = c(19, 17, 1, NA),
         col = c("black", "darkorange", "steelblue", "firebrick"), bty = "n", cex = 0.85)
}
plotScaling(tab, file.path(resultsDir, "scaling.png"))
utils::write.csv(tab, file.path(resultsDir, "scaling.csv"), row.names = FALSE)

last <- tab[nrow(tab), ]
writeResults("scaling", c(
  "# Scaling with the number of curves",
  "",
  sprintf(paste("`simulateCurves(n, p = %d, K = %d)`; one fit = %d random starts of at most %d",
                "iterations, then a main run of at most %d (`epsilon = %g`, `thd = %.1f`), through",
                "the engine. Each size runs in its own R process, on one core (the engine is",
                "single-threaded; BLAS threads set to 1); %d fits with seeds 1 to %d, medians of",
                "their time, CPU time, main-run iterations and ARI against the simulated groups."),
          settings$p, settings$K, settings$nbInit, settings$nbIterInit, settings$nbIteration,
          settings$epsilon, settings$thd, nbFits, nbFits),
  paste("`empty_fits`: fits (of 5) that ended with an empty cluster, which stops a run; such",
        "fits do fewer iterations than the budget. `iteration_s`: one EM iteration (M-step,",
        "E-step, log-likelihood), timed as a fit with 21 random starts of one iteration minus",
        "one with a single start, over 20 (median of 5 seeds);",
        sprintf("`full_budget_s` = %d x `iteration_s`, the fit that uses all its iterations.",
                settings$nbInit * settings$nbIterInit + settings$nbIteration)),
  "Memory: the process's peak resident size (VmHWM) over all the fits of a size, counted",
  "from after the curves were simulated (the counter is reset then); `rss_before_fit_MB` is",
  "the R session holding the data, `fit_extra_MB` what the fits add on top.",
  "",
  markdownTable(tab),
  "",
  sprintf("Time per iteration per curve, n = 1e5 -> 1e6: %.2f (1.00 = linear).",
          (tab$iteration_s[4] / tab$n[4]) / (tab$iteration_s[3] / tab$n[3])),
  sprintf(paste("n = 1e6: a fit took %.0f s (median), %.0f s with its whole budget of",
                "iterations (target < 600 s); peak %.0f MB (target < 2048 MB)."),
          last$seconds, last$full_budget_s, last$peak_MB),
  "",
  "![time and memory against n](scaling.png)"))
