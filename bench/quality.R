# Clustering quality against the known classes: corvalane() with its
# defaults (and with the eigenvector scoring) against funHDDC, funFEM, mclust
# on functional-PCA scores and k-means, on the same representation of each
# labelled data set; the K that BIC and ICL choose and what choosing it
# costs; then the choice of the defaults and each model form alone.
#
# Quick subsets, for a rerun in a few minutes (results go to quality-quick.md;
# only a full run writes quality.md):
#   QUALITY_SEEDS=1          seeds (comma-separated; default 1,2,3)
#   QUALITY_SETS=10,11,16    data sets by number in labelledDatasets() (default all)
#   QUALITY_SKIP=funHDDC,funFEM   peers left out (the slow ones)
#   QUALITY_GRIDS=0          leave out the defaults grid and the forms alone
#   QUALITY_CORES=8          parallel workers
#   QUALITY_SAVE=file.rds    also saves the tables at the known K and of the
#                            choice of K (qualityTables()), for a comparison of
#                            two builds (bench/random-starts.R reads two)
#   QUALITY_HELDOUT=1        the held-out sets (heldOutDatasets() and the dense ones
#                            of newHeldOutDatasets()) instead of the tuning sets,
#                            without the grids; a run on all of them at seeds
#                            1,2,3 writes quality-heldout.md
#   QUALITY_HELDOUT=2        the same on the third held-out batch (the dense sets of
#                            freshHeldOutDatasets()); a full run writes quality-fresh.md
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))
source(file.path(benchDir, "datasets.R"))
source(file.path(benchDir, "quality-methods.R"))
source(file.path(benchDir, "quality-report.R"))
suppressPackageStartupMessages({
  library(funHDDC)
  library(funFEM)
  library(mclust)
})
grDevices::pdf(NULL)  # funHDDC's scree plot wants a device

envList <- function(name, default) {
  v <- Sys.getenv(name, "")
  if (!nzchar(v)) return(default)
  trimws(strsplit(v, ",")[[1]])
}
seeds <- as.integer(envList("QUALITY_SEEDS", c("1", "2", "3")))
heldOutBatch <- Sys.getenv("QUALITY_HELDOUT", "0")
heldOut <- heldOutBatch %in% c("1", "2")
dense <- function(sets) Filter(function(d) !isTRUE(d$sparse), sets)
allSets <- switch(heldOutBatch,
  "1" = c(heldOutDatasets(), dense(newHeldOutDatasets())),
  "2" = dense(freshHeldOutDatasets()),
  labelledDatasets())
setIndex <- as.integer(envList("QUALITY_SETS", as.character(seq_along(allSets))))
datasets <- allSets[setIndex]
skip <- envList("QUALITY_SKIP", character())
grids <- Sys.getenv("QUALITY_GRIDS", if (heldOut) "0" else "1") != "0"
cores <- as.integer(Sys.getenv("QUALITY_CORES", as.character(max(1L, min(8L, parallel::detectCores() - 1L)))))
fullRun <- identical(seeds, 1:3) && length(datasets) == length(allSets) && !length(skip) &&
  (grids || heldOut)
peers <- peers[setdiff(names(peers), skip)]
started <- Sys.time()

# Every (set, seed, method) at the true K, and every K-selection run, as one
# job, the longest first, so that the workers stay busy to the end.
methods <- c("corvalane", "eigenvector", names(peers), "selectK", "labels")
grid <- expand.grid(method = methods, seed = seeds, set = seq_along(datasets),
                    stringsAsFactors = FALSE)
jobs <- c(lapply(seq_len(nrow(grid)), function(r) as.list(grid[r, ])),
          lapply(seq_along(datasets), function(i) list(set = i, seed = NA, method = "mclustK")))
cost <- vapply(jobs, function(j) {
  d <- datasets[[j$set]]
  nrow(d$coefs) * ncol(d$coefs) * if (j$method == "funHDDC") 100 else if (j$method == "funFEM") 10 else 1
}, numeric(1))
jobs <- jobs[order(-cost)]

cat(sprintf("%d jobs on %d workers\n", length(jobs), cores))
results <- parallel::mclapply(jobs, function(j) {
  d <- datasets[[j$set]]
  value <- switch(j$method,
    corvalane = oursAt(d, j$seed),
    eigenvector = oursAt(d, j$seed, scoring = "eigenvector", kmeansStart = FALSE,
                         increaseDimension = TRUE),
    selectK = oursK(d, j$seed),
    labels = labelsFit(d, j$seed),
    mclustK = mclustK(d),
    c(ari = ari(peers[[j$method]](d, j$seed), d)))
  c(j, list(value = value))
}, mc.cores = cores, mc.preschedule = FALSE)
failed <- vapply(results, inherits, logical(1), "try-error")
if (any(failed)) stop("jobs failed: ", paste(unique(unlist(results[failed])), collapse = "; "))
mainSeconds <- as.numeric(difftime(Sys.time(), started, units = "secs"))

# The times of the choice of K, one set at a time: under the parallel jobs
# above they would measure the other workers as much as the call.
times <- lapply(datasets, timesOfK, seeds = seeds)
timingSeconds <- as.numeric(difftime(Sys.time(), started, units = "secs")) - mainSeconds

tables <- qualityTables(datasets, results, times, seeds, names(peers))
print(tables$atK)
print(tables$chooseK)
if (nzchar(Sys.getenv("QUALITY_SAVE"))) saveRDS(list(tables = tables, seeds = seeds), Sys.getenv("QUALITY_SAVE"))

gridSeconds <- NA_real_
if (grids) {
  gridStart <- Sys.time()
  defaults <- defaultsGrid(datasets, seeds, cores)
  forms <- formsAlone(datasets, seeds, cores)
  gridSeconds <- as.numeric(difftime(Sys.time(), gridStart, units = "secs"))
}

lines <- c(
  qualityReport(tables, datasets, seeds, names(peers)),
  if (heldOut) c("", paste("These sets were held out: the defaults were chosen on the sets of",
                           "quality.md alone, and these were run once they were fixed.")),
  diagnosticsReport(tables, datasets, results),
  extraClustersReport(datasets, results, tables$atK),
  if (grids) gridReport(defaults, forms),
  "",
  "## This run",
  "",
  sprintf(paste("Seeds %s; %d data sets; peers %s; %d workers. At the known K and the choice of K:",
                "%.0f s; their times: %.0f s; the defaults grid and the forms alone: %s. The machine",
                "is shared with other work: times are medians, and a ratio compares two calls timed",
                "side by side."),
          paste(seeds, collapse = ", "), length(datasets), paste(names(peers), collapse = ", "),
          cores, mainSeconds, timingSeconds, if (grids) sprintf("%.0f s", gridSeconds) else "not run"))
writeResults(paste0(if (fullRun) "quality" else "quality-quick",
                    switch(heldOutBatch, "1" = "-heldout", "2" = "-fresh", "")),
             lines)
