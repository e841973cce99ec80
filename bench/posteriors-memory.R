# The memory a corvalane() call over K = 1:6 adds to the curves' coefficients,
# and its time, with the posteriors of every fit kept (the library in
# CORVALANE_BENCH_BEFORE, e.g. an install of an earlier commit) against this
# one, which keeps the posteriors of the chosen fit only. Each call runs in a
# fresh process, so that the peak of resident memory is the call's own: the
# peak during the call less the size before it, over the size of the
# coefficient matrix; and the size of the returned fit.
#   CORVALANE_BENCH_BEFORE  library of the earlier version (required)
#   CORVALANE_BENCH_N       sizes (default 100000,1000000)
#   CORVALANE_BENCH_RUNS    runs per size and version (default 1; medians)
#   CORVALANE_BENCH_THREADS threads of each fit (default 3)
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))

envList <- function(name, default) {
  v <- Sys.getenv(name, "")
  if (nzchar(v)) trimws(strsplit(v, ",")[[1]]) else default
}
before <- Sys.getenv("CORVALANE_BENCH_BEFORE", "")
if (!nzchar(before)) stop("set CORVALANE_BENCH_BEFORE to the library of the earlier version")
sizes <- as.numeric(envList("CORVALANE_BENCH_N", c("100000", "1000000")))
runs <- as.integer(Sys.getenv("CORVALANE_BENCH_RUNS", "1"))
threads <- as.integer(Sys.getenv("CORVALANE_BENCH_THREADS", "3"))
ownLibrary <- dirname(system.file(package = "Corvalane"))

callCode <- function(n) sprintf('
d <- simulateCurves(%.0f, p = 20, K = 4)
data <- corvalaneData(d$coefs, d$basisProd)
rm(d)
invisible(gc(FALSE))
dataMb <- as.numeric(object.size(data$coefs)) / 2^20
heapBefore <- gc(FALSE)[2L, 2L]
before <- residentMemoryMb()
reset <- resetPeakMemory()
set.seed(1)
seconds <- system.time(fit <- corvalane(data, K = 1:6, threads = %d))[["elapsed"]]
peak <- peakMemoryMb()
fitMb <- gc(FALSE)[2L, 2L] - heapBefore
cat(seconds, dataMb, before, peak, as.numeric(reset), fitMb, fit@K, fit@bic, "\\n")', n, threads)

measure <- function(n, library) {
  old <- Sys.getenv("R_LIBS")
  Sys.setenv(R_LIBS = paste(c(library, old[nzchar(old)]), collapse = ":"))
  on.exit(Sys.setenv(R_LIBS = old))
  v <- suppressWarnings(as.numeric(strsplit(trimws(inChildProcess(callCode(n))), " +")[[1]]))
  if (length(v) != 8 || !isTRUE(v[5] == 1)) stop("the run failed or could not reset its peak counter")
  c(seconds = v[1], data = v[2], added = v[4] - v[3], fit = v[6], K = v[7], bic = v[8])
}

# The processor, as /proc/cpuinfo names it, with its family, model and the
# widest vector instructions it has.
processor <- local({
  info <- tryCatch(readLines("/proc/cpuinfo"), error = function(e) character(0))
  field <- function(name) {
    line <- grep(sprintf("^%s\\s*:", name), info, value = TRUE)[1]
    if (is.na(line)) NA_character_ else trimws(sub("^[^:]*:", "", line))
  }
  flags <- strsplit(field("flags"), " ")[[1]]
  vector <- if ("avx512f" %in% flags) "AVX-512" else if ("avx2" %in% flags) "AVX2" else "no AVX2"
  if (is.na(field("model name"))) "unknown processor"
  else sprintf("%s (family %s, model %s), %s", field("model name"), field("cpu family"),
               field("model"), vector)
})

rows <- lapply(sizes, function(n) {
  old <- new <- list()
  for (r in seq_len(runs)) {
    old[[r]] <- measure(n, before)
    new[[r]] <- measure(n, ownLibrary)
    cat(sprintf("n = %g, run %d: before %.1f s, %.0f MB added; now %.1f s, %.0f MB added\n", n, r,
                old[[r]][["seconds"]], old[[r]][["added"]], new[[r]][["seconds"]], new[[r]][["added"]]))
  }
  med <- function(x, what) stats::median(vapply(x, `[[`, 0, what))
  data.frame(n = n, data_MB = med(new, "data"),
             before_added_over_data = med(old, "added") / med(old, "data"),
             now_added_over_data = med(new, "added") / med(new, "data"),
             before_fit_MB = med(old, "fit"), now_fit_MB = med(new, "fit"),
             before_s = med(old, "seconds"), now_s = med(new, "seconds"),
             time_before_over_now = med(old, "seconds") / med(new, "seconds"),
             same_K = all(vapply(old, `[[`, 0, "K") == vapply(new, `[[`, 0, "K")),
             bic_difference = max(abs(vapply(old, `[[`, 0, "bic") - vapply(new, `[[`, 0, "bic"))))
})

lines <- c("# The posteriors of one fit: memory and time of corvalane(K = 1:6) (bench/posteriors-memory.R)", "",
           sprintf("Corvalane at commit %s against the library %s; %s, %s; %d threads per fit.",
                   tryCatch(system2("git", c("-C", benchDir, "rev-parse", "--short", "HEAD"),
                                    stdout = TRUE), error = function(e) "?"),
                   basename(before), processor,
                   format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), threads), "",
           paste("`simulateCurves(n, p = 20, K = 4)`, `corvalane(data, K = 1:6, threads = 3)` with its",
                 "other defaults (11 fits: K = 1 and two residual forms of K = 2..6), one call per",
                 "process. `added_over_data`: the peak resident memory during the call less the size",
                 "before it, over the size of the coefficient matrix. `fit_MB`: what the returned fit",
                 "adds to R's heap of vectors (its curves are the caller's). `time_before_over_now`: elapsed seconds,",
                 sprintf("medians of %d run(s). `bic_difference`: between the chosen fits.", runs)),
           "", markdownTable(do.call(rbind, rows)), "")
writeResults(Sys.getenv("CORVALANE_BENCH_OUT", "posteriors-memory"), lines)
