# A choice in two stages, tried through the public API: K by the default
# call's BIC (the 95% subspace), then at that K the partition of largest BIC
# among the clusters in the leading q = 2, 3 or 5 components (own or common
# residual, or one common covariance). subspace-rules.md scores the same rule
# from subspace-choice's fits; this runs it with the current code on the
# sets this machine can build, against the peers it has (funHDDC and funFEM
# run here, as quality.R runs them), with the time of both stages against
# mclust's over G = 1:6, timed side by side.
#
#   TWOSTAGE_SEEDS=1,2,3  TWOSTAGE_CORES=5  TWOSTAGE_HELDOUT=1 (the held-out sets)
#   TWOSTAGE_RECORDED_PEERS=1: funHDDC and funFEM as quality(-heldout).md
#     recorded them instead of run here (funHDDC takes minutes on the larger sets)
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "..", "common.R"))
source(file.path(benchDir, "datasets.R"))
source(file.path(benchDir, "quality-methods.R"))
suppressPackageStartupMessages(library(mclust))

seeds <- as.integer(strsplit(Sys.getenv("TWOSTAGE_SEEDS", "1,2,3"), ",")[[1]])
cores <- as.integer(Sys.getenv("TWOSTAGE_CORES", "5"))
heldOut <- Sys.getenv("TWOSTAGE_HELDOUT", "0") == "1"
secondSizes <- c(2, 3, 5)
recordedPeers <- Sys.getenv("TWOSTAGE_RECORDED_PEERS", "0") == "1"
livePeers <- c("mclust5", "mclust95", "kmeans", if (!recordedPeers) c("funHDDC", "funFEM"))
if (!recordedPeers) suppressPackageStartupMessages({
  library(funHDDC)
  library(funFEM)
})
grDevices::pdf(NULL)  # funHDDC's scree plot wants a device

# The sets, each built alone: one whose package is missing here is left out.
builders <- if (heldOut) alist(represent(poblenouNox()), represent(mitochondrialCalcium()),
                               represent(milkProtein()), represent(funHddcSet("trigo")),
                               represent(funHddcSet("triangle")), represent(cuevasModel())) else
  alist(growthSet(), represent(fromDataf("tecator", 20)),
        represent(within(fromDataf("tecator", 20, secondDifference), name <- "tecator, 2nd derivative")),
        represent(fromDataf("medflies", 10)), represent(fromDataf("population", 12)),
        represent(fromDataf("geneexp", 10)), represent(waveforms(300)), represent(families(300)),
        simulated(400), represent(canadianWeather("Temperature.C")),
        represent(canadianWeather("log10precip")), represent(phoneme()),
        represent(electricityDemand()), represent(mouseVertebrae()), represent(sandGrains()),
        represent(controlCharts()), represent(cylinderBellFunnel()))
built <- lapply(builders, function(b) tryCatch(eval(b), error = function(e) NULL))
missing <- vapply(builders, function(b) paste(trimws(deparse(b)), collapse = ""), "")[
  vapply(built, is.null, NA)]
datasets <- Filter(Negate(is.null), built)

# The second stage at K: the best BIC among the q-component forms, its
# partition, and its seconds.
secondStage <- function(d, K, seed) {
  fits <- lapply(secondSizes, function(q) {
    set.seed(seed)
    tryCatch(corvalane(corvalaneData(d$coefs, d$basisProd), K = K, subspace = q,
                       covariance = "best"), error = function(e) NULL)
  })
  bic <- vapply(fits, function(f) if (is.null(f)) -Inf else {
    kept <- keptRows(criteria(f))
    if (is.na(kept$bic[1]) || kept$empty[1]) -Inf else kept$bic[1]
  }, numeric(1))
  if (all(!is.finite(bic))) return(NULL)
  clusters(fits[[which.max(bic)]])
}

oneSeed <- function(d, seed) {
  set.seed(seed)
  whole <- corvalane(corvalaneData(d$coefs, d$basisProd), K = 1:6)
  atTrue <- whole@fits[[as.character(d$K)]]
  c(K = whole@K,
    default = if (is.null(atTrue)) NA_real_ else ari(as.integer(atTrue@cls), d),
    twoStage = ari(secondStage(d, d$K, seed), d))
}

jobs <- expand.grid(seed = seeds, set = seq_along(datasets))
values <- parallel::mclapply(seq_len(nrow(jobs)), function(j)
  oneSeed(datasets[[jobs$set[j]]], jobs$seed[j]), mc.cores = cores, mc.preschedule = FALSE)
# Every (set, peer, seed) as one job, funHDDC's (the slowest) first.
peerJobs <- expand.grid(method = livePeers, seed = seeds, set = seq_along(datasets),
                        stringsAsFactors = FALSE)
peerJobs <- peerJobs[order(-(peerJobs$method == "funHDDC") * vapply(peerJobs$set, function(i)
  length(datasets[[i]]$coefs), 1)), ]
peerJobs$ari <- unlist(parallel::mclapply(seq_len(nrow(peerJobs)), function(j) {
  d <- datasets[[peerJobs$set[j]]]
  tryCatch(ari(peers[[peerJobs$method[j]]](d, peerJobs$seed[j]), d), error = function(e) NA_real_)
}, mc.cores = cores, mc.preschedule = FALSE))
peerAri <- lapply(seq_along(datasets), function(i) vapply(livePeers, function(m)
  medianOf(peerJobs$ari[peerJobs$set == i & peerJobs$method == m]), 1))

# The whole two-stage call (K = 1:6, then the second stage at the K chosen)
# against the default call and mclust, one set at a time.
timeTwoStage <- function(d) {
  call <- function(s, second) {
    set.seed(s)
    fit <- corvalane(corvalaneData(d$coefs, d$basisProd), K = 1:6)
    if (second) secondStage(d, fit@K, s)
    fit
  }
  default <- stats::median(vapply(seeds, function(s) elapsed(function() call(s, FALSE))$seconds, 1))
  both <- stats::median(vapply(seeds, function(s) elapsed(function() call(s, TRUE))$seconds, 1))
  mclust <- stats::median(vapply(1:3, function(i) elapsed(function()
    Mclust(pcaScores(d, "5"), G = 1:6, verbose = FALSE))$seconds, 1))
  c(default_ratio = default / mclust, two_stage_ratio = both / mclust)
}
times <- lapply(datasets, timeTwoStage)

quality <- tryCatch(readLines(file.path(benchResultsDir, if (heldOut) "quality-heldout.md" else "quality.md")),
                    error = function(e) character())
recorded <- function(name, column) {
  row <- grep(sprintf("^\\| %s \\|", gsub("([().+])", "\\\\\\1", name)), quality, value = TRUE)[1]
  header <- strsplit(grep("^\\| data \\| n \\|", quality, value = TRUE)[1], "\\|")[[1]]
  if (is.na(row)) return(NA_real_)
  cells <- trimws(strsplit(row, "\\|")[[1]])
  suppressWarnings(as.numeric(gsub("\\*", "", cells[match(column, trimws(header))])))
}

rows <- lapply(seq_along(datasets), function(i) {
  d <- datasets[[i]]
  v <- do.call(rbind, values[jobs$set == i])
  found <- if (recordedPeers) c(peerAri[[i]], funHDDC = recorded(d$name, "funHDDC"),
                                 funFEM = recorded(d$name, "funFEM")) else peerAri[[i]]
  best <- if (all(is.na(found))) NA_real_ else max(found, na.rm = TRUE)
  data.frame(data = d$name, K = d$K, K_chosen = paste(v[, "K"], collapse = " "),
             K_right = all(v[, "K"] == d$K),
             default = stats::median(v[, "default"], na.rm = TRUE),
             two_stage = stats::median(v[, "twoStage"], na.rm = TRUE),
             best_peer = best, best_peer_is = c(names(found)[which.max(found)], NA)[1], default_ratio = times[[i]][["default_ratio"]],
             two_stage_ratio = times[[i]][["two_stage_ratio"]], stringsAsFactors = FALSE)
})
table <- do.call(rbind, rows)
informative <- pmax(table$best_peer, table$default, table$two_stage, na.rm = TRUE) >= 0.3
count <- function(x, fn) sum(fn(x), na.rm = TRUE)
summaryLine <- function(column) sprintf(
  "- %s: at least 0.8 x the best peer on %d of %d informative sets; best or tied (within 0.01) on %d of %d.",
  column, count(table[[column]], function(x) informative & x >= 0.8 * table$best_peer), sum(informative),
  count(table[[column]], function(x) x >= table$best_peer - 0.01), nrow(table))
gainsAndLosses <- function() {
  change <- table$two_stage - table$default
  moved <- abs(change) >= 0.05
  if (!any(moved)) return("- Two-stage against default: no set moves by 0.05 or more.")
  paste0("- Two-stage against default (ARI change of 0.05 or more): ",
         paste(sprintf("%s %+.2f", table$data[moved], change[moved]), collapse = "; "), ".")
}
commit <- tryCatch(system2("git", c("-C", benchDir, "rev-parse", "--short", "HEAD"), stdout = TRUE),
                   error = function(e) "unknown", warning = function(w) "unknown")
dirty <- length(tryCatch(system2("git", c("-C", benchDir, "status", "--porcelain", "--", "../R", "../src", "*.R"),
                                 stdout = TRUE), error = function(e) character())) > 0

writeResults(paste0("two-stage", if (heldOut) "-heldout" else ""), c(
  "# K by the default's BIC, the partition among a few leading components", "",
  paste("`default`: ARI at the known K of `corvalane(K = 1:6)`'s fit there; `two_stage`: at the",
        "known K, the partition of largest BIC among `corvalane(K, subspace = q, covariance =",
        "\"best\")` for q = 2, 3, 5 (the K the call would use is `K_chosen`, the default's).",
        "Medians over seeds", paste(seeds, collapse = ", "), "; the best peer (`best_peer_is`)",
        "among mclust on 5 and on 95% scores, k-means", if (recordedPeers) paste(
        "run here, and funHDDC and funFEM as", if (heldOut) "quality-heldout.md" else "quality.md",
        "recorded them.") else "and funHDDC (its six models, the best BIC) and funFEM, all run here.",
        "`K_right`: the default's BIC chose the known K at every seed. Time ratios against",
        "`Mclust(G = 1:6)` on 5 scores with its pca.fd(), side by side: the default call, and",
        "the call followed by the second stage at its chosen K (three calls of its own: an",
        "upper bound on a second stage built in)."), "",
  sprintf("Commit %s%s of Corvalane, %s; %s sets: %s.", commit,
          if (dirty) " (with uncommitted changes)" else "", format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
          if (heldOut) "held-out" else "tuning", paste(table$data, collapse = "; ")),
  "", markdownTable(table, digits = 2), "",
  summaryLine("default"), summaryLine("two_stage"), gainsAndLosses(),
  sprintf("- K right at every seed: %d of %d sets (the same for both: the second stage keeps the default's K).",
          sum(table$K_right), nrow(table)),
  sprintf("- Time within 2x of mclust's: default %d of %d, two-stage %d of %d (largest ratio %.2f).",
          sum(table$default_ratio <= 2), nrow(table), sum(table$two_stage_ratio <= 2), nrow(table),
          max(table$two_stage_ratio)),
  if (length(missing)) paste("- Not built here (their package is missing):",
                             paste(missing, collapse = "; "), ".")))
