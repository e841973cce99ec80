# The whole user call, not only the engine: corvalane() with its defaults
# over K = 1:6 against fda::pca.fd() + mclust::Mclust(G = 1:6) on 5 scores,
# side by side in one process, at n = 1e3, 1e4 and 1e5 curves of 3 simulated
# groups (p = 20); at n = 1e6 (K = 4) where the time of the call goes (the
# engine against the R side) and the memory it adds; mfpca() against plain
# R's eigen() on the whitened coefficients and against its own engine.
#   CORVALANE_BENCH_PARTS   any of peers,million,pca (default all three)
#   CORVALANE_BENCH_N       sizes of the peer comparison (default 1000,10000,100000)
#   CORVALANE_BENCH_RUNS    runs per size (default 3; medians are reported)
#   CORVALANE_BENCH_OUT     the results file's name (default whole-call)
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))
suppressPackageStartupMessages({
  library(fda)
  library(mclust)
})

envList <- function(name, default) {
  v <- Sys.getenv(name, "")
  if (nzchar(v)) trimws(strsplit(v, ",")[[1]]) else default
}
parts <- envList("CORVALANE_BENCH_PARTS", c("peers", "million", "pca"))
sizes <- as.numeric(envList("CORVALANE_BENCH_N", c("1000", "10000", "100000")))
runs <- as.integer(Sys.getenv("CORVALANE_BENCH_RUNS", "3"))
lines <- c("# The whole call (bench/whole-call.R)", "",
           sprintf("Corvalane at commit %s, %s; threads by default (%s).",
                   tryCatch(system2("git", c("-C", benchDir, "rev-parse", "--short", "HEAD"),
                                    stdout = TRUE), error = function(e) "?"),
                   format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
                   if (exists("defaultThreads", asNamespace("Corvalane")))
                     paste(sprintf("%g curves: %d", c(1e3, 1e4, 1e5, 1e6),
                                   vapply(c(1e3, 1e4, 1e5, 1e6), Corvalane:::defaultThreads, 1L,
                                          parallel = FALSE)), collapse = ", ")
                   else "one thread"), "")

# ---- corvalane() against pca.fd + Mclust -----------------------------------

peerRow <- function(n) {
  s <- simulateCurves(n, p = 20, K = 3)
  data <- corvalaneData(s$coefs, s$basisProd)
  basis <- fda::create.bspline.basis(c(0, 1), nbasis = 20, norder = 4)
  fdobj <- fda::fd(t(s$coefs), basis)
  ours <- peer <- numeric(runs)
  for (r in seq_len(runs)) {
    gc(FALSE)
    set.seed(r)
    ours[r] <- system.time(fit <- corvalane(data, K = 1:6))[["elapsed"]]
    gc(FALSE)
    peer[r] <- system.time({
      pca <- fda::pca.fd(fdobj, nharm = 5)
      m <- Mclust(pca$scores, G = 1:6, verbose = FALSE)
    })[["elapsed"]]
    cat(sprintf("n = %g, run %d: corvalane %.2f s (K = %d), pca.fd + Mclust %.2f s (G = %d)\n",
                n, r, ours[r], fit@K, peer[r], m$G))
  }
  data.frame(n = n, corvalane_s = stats::median(ours), peer_s = stats::median(peer),
             ratio = stats::median(ours) / stats::median(peer), corvalane_K = fit@K,
             corvalane_ARI = adjustedRand(clusters(fit), s$group), mclust_G = m$G,
             mclust_ARI = adjustedRand(m$classification, s$group))
}

if ("peers" %in% parts) {
  tab <- do.call(rbind, lapply(sizes, peerRow))
  lines <- c(lines, "## corvalane(K = 1:6) against pca.fd + Mclust(G = 1:6)", "",
             paste(sprintf("`simulateCurves(n, p = 20, K = 3)`; `corvalane(data, K = 1:6)` with its defaults (the data as `corvalaneData()`), against `fda::pca.fd(fdobj, nharm = 5)` then `Mclust(scores, G = 1:6)` on the same coefficients as an fd object, one after the other in this process, %d runs each (seeds 1 to %d); medians of the elapsed seconds. `ratio`: corvalane over the peer. ARI and K of the last run against the simulated groups.", runs, runs)),
             "", markdownTable(tab), "")
}

# ---- 1e6 curves: the engine against the R side, and the memory -----------

# In a fresh process, so that the peak of resident memory is the call's own:
# the elapsed time of the call and of its parts (each function below wrapped
# in a timer, in the package's namespace: elapsed time, as the engine runs on
# several threads), the peak resident memory counted from after the curves
# were made, and the size of the coefficients.
millionCode <- '
d <- simulateCurves(1e6, p = 20, K = 4)
data <- corvalaneData(d$coefs, d$basisProd)
group <- d$group
rm(d)
invisible(gc(FALSE))
clock <- timeNamespaceParts(c("callEngine", "callStarts", "kmeansPartition", "wardPartitions",
                             "checkClusterable", "whitenCoefs", "shareStarts", "callKmeansEngine",
                             "callCurveMoments"))
dataMb <- as.numeric(object.size(data$coefs)) / 2^20
before <- residentMemoryMb()
reset <- resetPeakMemory()
set.seed(1)
total <- system.time(fit <- corvalane(data, K = 4))[["elapsed"]]
peak <- peakMemoryMb()
cat(paste(c(total, clock$seconds, dataMb, before, peak, reset, adjustedRand(clusters(fit), group))), "\\n")'

if ("million" %in% parts) {
  v <- suppressWarnings(as.numeric(strsplit(trimws(inChildProcess(millionCode)), " +")[[1]]))
  if (length(v) != 15 || !isTRUE(v[14] == 1)) {
    lines <- c(lines, "## n = 1e6", "", "The run failed or could not reset its peak-memory counter.", "")
  } else {
    total <- v[1]
    split <- setNames(v[2:10], c("engine", "starts", "kmeans", "ward", "checks", "whitening",
                                 "shared", "kmeansEngine", "checksEngine"))
    # the k-means start and the check of the curves run in the clustering
    # entry too: the engine's fits are the rest of its time
    split[["engine"]] <- split[["engine"]] - split[["kmeansEngine"]] - split[["checksEngine"]]
    share <- function(x) sprintf("%.1f s (%.0f %%)", x, 100 * x / total)
    tab <- data.frame(
      seconds = total, engine_s = split[["engine"]], call_over_engine = total / split[["engine"]],
      kmeans_s = split[["kmeans"]], ward_s = split[["ward"]], checks_s = split[["checks"]],
      data_MB = v[11], peak_MB = v[13], added_MB = v[13] - v[12],
      added_over_data = (v[13] - v[12]) / v[11], ARI = v[15])
    lines <- c(lines, "## n = 1e6 curves, K = 4: where the time goes, and the memory", "",
               paste("`simulateCurves(1e6, p = 20, K = 4)`, `corvalane(data, K = 4)` with its defaults",
                     "(its two forms), one run in a fresh process. `engine_s`: the elapsed time inside",
                     "the compiled fits (the run of the shared starts and every form\'s main run;",
                     "before, every form\'s starts and main run), without the compiled k-means",
                     "start and check of the curves (in `kmeans_s` and `checks_s`),",
                     "`call_over_engine` the whole call",
                     "over it. Memory: the peak resident size of the process during the call less its",
                     "size before, against the coefficient matrix."), "",
               markdownTable(tab), "",
               sprintf(paste("Of the %.1f s: the engine %s, the deterministic starts %s (k-means %s,",
                             "Ward %s, the whitening %s), the data checks %s; the rest %s."),
                       total, share(split[["engine"]]), share(split[["starts"]]),
                       share(split[["kmeans"]]), share(split[["ward"]]), share(split[["whitening"]]),
                       share(split[["checks"]]),
                       share(total - split[["engine"]] - split[["starts"]] - split[["checks"]])), "")
  }
}

# ---- mfpca() against plain R --------------------------------------------

# Plain R's PCA of the whitened coefficients: the covariance, eigen() and the
# scores on the leading components.
plainPca <- function(coefs, basisProd, q) {
  z <- Corvalane:::whitenCoefs(coefs, basisProd)
  centred <- sweep(z, 2, colMeans(z))
  e <- eigen(crossprod(centred) / nrow(z), symmetric = TRUE)
  list(values = e$values[seq_len(q)], scores = centred %*% e$vectors[, seq_len(q)])
}

if ("pca" %in% parts) {
  rows <- lapply(c(1e3, 1e4, 1e5, 1e6), function(n) {
    s <- simulateCurves(n, p = 20, K = 3)
    data <- corvalaneData(s$coefs, s$basisProd)
    input <- Corvalane:::engineInput(s$coefs, s$basisProd)
    w <- rep(1, n)
    times <- if (n >= 1e6) 3 else 5
    ours <- medianTime(mfpca(data, nbComponents = 5), times)
    engine <- medianTime(.Call(Corvalane:::mfpcaCpp, input, 5L, w), times)
    plain <- medianTime(plainPca(s$coefs, s$basisProd, 5), times)
    a <- mfpca(data, nbComponents = 5)
    b <- plainPca(s$coefs, s$basisProd, 5)
    scoreDiff <- max(vapply(1:5, function(j)
      min(max(abs(a$scores[, j] - b$scores[, j])), max(abs(a$scores[, j] + b$scores[, j]))), 0)) /
      max(abs(b$scores))
    data.frame(n = n, mfpca_s = ours, engine_s = engine, plainR_s = plain,
               mfpca_over_plainR = ours / plain, mfpca_over_engine = ours / engine,
               scores_vs_plainR = scoreDiff)
  })
  lines <- c(lines, "## mfpca() against plain R", "",
             paste("`mfpca(data, nbComponents = 5)` (the whole call) against the engine alone",
                   "(`.Call` of the PCA entry) and plain R on the whitened coefficients",
                   "(`whitenCoefs()`, the centred cross product, `eigen(symmetric = TRUE)` and the",
                   "scores on 5 components); median elapsed seconds. `scores_vs_plainR`: the largest",
                   "difference of the scores, each column up to its sign, relative to the largest."),
             "", markdownTable(do.call(rbind, rows)), "")
}

writeResults(Sys.getenv("CORVALANE_BENCH_OUT", "whole-call"), lines)
