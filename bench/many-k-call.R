# The default call over K = 1:6 at scale: corvalane(data, K = 1:6) with its
# defaults on simulateCurves(n, p = 20, K = 4), each n in a fresh process so
# that the peak of resident memory is the call's own; where its time goes
# (the starts the forms of each K share, the main runs, the moves between the
# fits and, of the moves, the R side that builds their starts) and the memory
# it adds over the coefficients. The parts are elapsed times of functions of
# the package's namespace, each wrapped in a timer.
#   CORVALANE_BENCH_N   the numbers of curves (default 1e6; 1e7 needs some 11 GB)
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))

sizes <- as.numeric(strsplit(Sys.getenv("CORVALANE_BENCH_N", "1e6"), ",")[[1]])
parts <- c("shareStarts", "runFits", "improveByMoves", "moveStarts", "mergeStarts",
           "releaseFitTemporaries", "callEngine")

childCode <- function(n) sprintf('
d <- simulateCurves(%g, p = 20, K = 4)
data <- corvalaneData(d$coefs, d$basisProd)
group <- d$group
rm(d)
invisible(gc(FALSE))
clock <- timeNamespaceParts(c(%s))
dataMb <- as.numeric(object.size(data$coefs)) / 2^20
before <- residentMemoryMb()
reset <- resetPeakMemory()
set.seed(1)
total <- system.time(fit <- corvalane(data, K = 1:6))[["elapsed"]]
peak <- peakMemoryMb()
cat(paste(c(total, clock$seconds, dataMb, peak - before, reset, fit@K, adjustedRand(clusters(fit), group),
            Corvalane:::defaultThreads(%g, parallel = FALSE))), "\\n")', n,
  paste(sprintf('"%s"', parts), collapse = ", "), n)

rows <- lapply(sizes, function(n) {
  v <- suppressWarnings(as.numeric(strsplit(trimws(inChildProcess(childCode(n))), " +")[[1]]))
  if (length(v) != length(parts) + 7L || !isTRUE(v[length(parts) + 4L] == 1)) {
    return(data.frame(n = n, seconds = NA))
  }
  s <- setNames(v[2:(length(parts) + 1L)], parts)
  tail <- v[(length(parts) + 2L):length(v)]
  data.frame(n = n, threads = tail[6], seconds = v[1], starts_s = s[["shareStarts"]],
             main_runs_s = s[["runFits"]], moves_s = s[["improveByMoves"]],
             moves_R_starts_s = s[["moveStarts"]] , merges_s = s[["mergeStarts"]],
             collections_s = s[["releaseFitTemporaries"]], engine_s = s[["callEngine"]],
             added_over_data = tail[2] / tail[1], K = tail[4], ARI = tail[5])
})
lines <- c("# The default call over K = 1:6 at scale (bench/many-k-call.R)", "",
           sprintf("Corvalane at commit %s, %s; %s.",
                   tryCatch(system2("git", c("-C", benchDir, "rev-parse", "--short", "HEAD"),
                                    stdout = TRUE), error = function(e) "?"),
                   format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), processorName()), "",
           paste("`simulateCurves(n, p = 20, K = 4)`, `corvalane(data, K = 1:6)` with its defaults",
                 "(the default threads), one run per n in a fresh process. `starts_s`: the starts",
                 "the two forms of each K share (random, k-means and Ward); `main_runs_s`: each",
                 "K and form's run from them; `moves_s`: the moves between the fits, of which",
                 "`moves_R_starts_s` builds their starts in R (splits; the merges were taken as",
                 "the fits ended: `merges_s`, in the other parts); `collections_s`: R's garbage",
                 "collections as each fit ends; `engine_s`: every compiled fit of the call.",
                 "`added_over_data`: the peak resident size during the call less the size",
                 "before, over the coefficients' size."), "",
           markdownTable(do.call(rbind, rows)), "")
writeResults(Sys.getenv("CORVALANE_BENCH_OUT", "many-k-call"), lines)
