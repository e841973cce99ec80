# The fixed cost of one engine call: what a call costs beyond its
# iterations (reading and checking the curves, whitening them, the start's
# posteriors in and the results out), at 1e6 x 20, K = 4, from the true
# partition. Every call is forced to run a given number of iterations
# (epsilon < 0 never stops early); the iteration's time is the slope of the
# call's time between 2 and 12 iterations, and the fixed cost is the call's
# time less its iterations. Where the package has the cache of checked and
# whitened curves that corvalane() makes once per call (curveCache()), the
# engine calls read it, as the fits of a call do, and its own time is
# reported. Then the whole default call over K = 1:6.
#   CORVALANE_BENCH_THREADS  thread counts (default 1,4)
#   CORVALANE_BENCH_RUNS     runs per point (default 5; medians are reported)
#   CORVALANE_BENCH_PARTS    any of engine,call (default both)
#   CORVALANE_BENCH_OUT      the results file's name (default engine-fixed-cost)
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "..", "common.R"))

envList <- function(name, default) {
  v <- Sys.getenv(name, "")
  if (nzchar(v)) trimws(strsplit(v, ",")[[1]]) else default
}
threads <- as.integer(envList("CORVALANE_BENCH_THREADS", c("1", "4")))
runs <- as.integer(Sys.getenv("CORVALANE_BENCH_RUNS", "5"))
parts <- envList("CORVALANE_BENCH_PARTS", c("engine", "call"))
out <- Sys.getenv("CORVALANE_BENCH_OUT", "engine-fixed-cost")
cpu <- tryCatch(sub(".*:\\s*", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]),
                error = function(e) "?")
lines <- c("# The fixed cost of an engine call (bench/studies/engine-fixed-cost.R)", "",
           sprintf("Corvalane at commit %s, %s, on %s; %d runs per point, medians.",
                   tryCatch(system2("git", c("-C", benchDir, "rev-parse", "--short", "HEAD"),
                                    stdout = TRUE), error = function(e) "?"),
                   format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), cpu, runs), "")

s <- simulateCurves(1e6, p = 20, K = 4)
data <- corvalaneData(s$coefs, s$basisProd)

forms <- list(own = list(commonResidual = FALSE, subspaceVariance = 1),
              subspace = list(commonResidual = FALSE, subspaceVariance = 0.95))

hasCache <- exists("curveCache", asNamespace("Corvalane"))
caches <- list()
cacheSeconds <- list()
if (hasCache) for (nbThreads in threads) {
  key <- as.character(nbThreads)
  cacheSeconds[[key]] <- stats::median(replicate(runs, system.time(
    caches[[key]] <<- Corvalane:::curveCache(s$coefs, s$basisProd, c(1, 0.95), nbThreads))[["elapsed"]]))
}

engineTime <- function(form, nbIteration, nbThreads) {
  input <- Corvalane:::engineInput(s$coefs, s$basisProd, K = 4, scoring = "projection",
                                   nbInit = 0, nbIterInit = 1, nbIteration = nbIteration,
                                   epsilon = -1, threads = nbThreads, extraStarts = list(s$group),
                                   commonResidual = form$commonResidual,
                                   subspaceVariance = form$subspaceVariance)
  if (hasCache) input@curveCache <- caches[[as.character(nbThreads)]]
  gc(FALSE)
  t <- system.time(fit <- Corvalane:::callEngine(input))[["elapsed"]]
  c(seconds = t, iterations = length(fit@loglikTotal))
}

if ("engine" %in% parts) {
  rows <- list()
  for (nbThreads in threads) for (name in names(forms)) {
    few <- replicate(runs, engineTime(forms[[name]], 1, nbThreads))
    many <- replicate(runs, engineTime(forms[[name]], 11, nbThreads))
    tFew <- stats::median(few["seconds", ]); tMany <- stats::median(many["seconds", ])
    iteration <- (tMany - tFew) / (many["iterations", 1] - few["iterations", 1])
    fixed <- tFew - few["iterations", 1] * iteration
    rows[[length(rows) + 1L]] <- data.frame(threads = nbThreads, form = name,
      call_2it_s = tFew, call_12it_s = tMany, iteration_s = iteration, fixed_s = fixed,
      fixed_over_iteration = fixed / iteration,
      cache_once_s = if (hasCache) cacheSeconds[[as.character(nbThreads)]] else NA_real_)
    cat(sprintf("threads %d, %s: 2 it %.3f s, 12 it %.3f s, iteration %.4f s, fixed %.3f s (%.2f iterations)\n",
                nbThreads, name, tFew, tMany, iteration, fixed, fixed / iteration))
  }
  lines <- c(lines, "## One engine call, 1e6 x 20, K = 4", "",
             paste("`simulateCurves(1e6, p = 20, K = 4)`, the projection scoring from the true",
                   "partition, 2 and 12 iterations (the start's and the main run's); `iteration_s`",
                   "the slope between them, `fixed_s` the call less its iterations; own residual in",
                   "the whole space, or in the common subspace of 95 % of the variance.",
                   if (hasCache) paste("The calls read the cache of the curves checked and whitened",
                                       "for both shares; `cache_once_s`: making it, once per corvalane() call.")
                   else "No cache: every call checks and whitens the curves."),
             "", markdownTable(do.call(rbind, rows)), "")
}

if ("call" %in% parts) {
  secs <- numeric(runs)
  nbThreads <- max(threads)
  for (r in seq_len(max(3L, runs %/% 2L))) {
    gc(FALSE)
    set.seed(r)
    secs[r] <- system.time(fit <- corvalane(data, K = 1:6, threads = nbThreads))[["elapsed"]]
    cat(sprintf("corvalane(K = 1:6), run %d: %.2f s, K = %d\n", r, secs[r], fit@K))
  }
  secs <- secs[secs > 0]
  lines <- c(lines, "## The whole call, 1e6 x 20, K = 1:6", "",
             sprintf("`corvalane(data, K = 1:6, threads = %d)`, seeds 1 to %d: median %.2f s (runs: %s).",
                     nbThreads, length(secs), stats::median(secs),
                     paste(sprintf("%.2f", secs), collapse = ", ")), "")
}

writeLines(lines, file.path(resultsDir, paste0(out, ".md")))
