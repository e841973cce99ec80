# A choice in two stages, tried through the public API: K by the default
# call's BIC (the 95% subspace), then at that K the partition of largest BIC
# among the clusters in the leading q = 2, 3 or 5 components (own or common
# residual, or one common covariance). subspace-rules.md scores the same rule
# from subspace-choice's fits; this runs it with the current code on the
# sets this machine can build, against the peers it has, with the time of
# both stages against mclust's over G = 1:6, timed side by side.
#
#   TWOSTAGE_SEEDS=1,2,3  TWOSTAGE_CORES=5  TWOSTAGE_HELDOUT=1 (the held-out sets)
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))
source(file.path(benchDir, "datasets.R"))
source(file.path(benchDir, "quality-methods.R"))
suppressPackageStartupMessages(library(mclust))

seeds <- as.integer(strsplit(Sys.getenv("TWOSTAGE_SEEDS", "1,2,3"), ",")[[1]])
cores <- as.integer(Sys.getenv("TWOSTAGE_CORES", "5"))
heldOut <- Sys.getenv("TWOSTAGE_HELDOUT", "0") == "1"
secondSizes <- c(2, 3, 5)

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
    default = if (is.null(atTrue)) NA_real_ else ari(apply(atTrue@tik, 1, which.max), d),
    twoStage = ari(secondStage(d, d$K, seed), d))
}

jobs <- expand.grid(seed = seeds, set = seq_along(datasets))
values <- parallel::mclapply(seq_len(nrow(jobs)), function(j)
  oneSeed(datasets[[jobs$set[j]]], jobs$seed[j]), mc.cores = cores, mc.preschedule = FALSE)
peerAri <- parallel::mclapply(datasets, function(d)
  vapply(peers[c("mclust5", "mclust95", "kmeans")], function(method)
    medianOf(vapply(seeds, function(s) ari(method(d, s), d), 1)), 1), mc.cores = cores)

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

quality <- tryCatch(readLines(file.path(resultsDir, if (heldOut) "quality-heldout.md" else "quality.md")),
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
  peers <- c(peerAri[[i]], funHDDC = recorded(d$name, "funHDDC"), funFEM = recorded(d$name, "funFEM"))
  best <- max(peers, na.rm = TRUE)
  data.frame(data = d$name, K = d$K, K_chosen = paste(v[, "K"], collapse = " "),
             default = stats::median(v[, "default"], na.rm = TRUE),
             two_stage = stats::median(v[, "twoStage"], na.rm = TRUE),
             best_peer = best, default_ratio = times[[i]][["default_ratio"]],
             two_stage_ratio = times[[i]][["two_stage_ratio"]], stringsAsFactors = FALSE)
})
table <- do.call(rbind, rows)
informative <- pmax(table$best_peer, table$default, table$two_stage, na.rm = TRUE) >= 0.3
count <- function(x, fn) sum(fn(x), na.rm = TRUE)
summaryLine <- function(column) sprintf(
  "- %s: at least 0.8 x the best peer on %d of %d informative sets; best or tied on %d of %d.",
  column, count(table[[column]], function(x) informative & x >= 0.8 * table$best_peer), sum(informative),
  count(table[[column]], function(x) x >= table$best_peer - 0.01), nrow(table))

writeResults(paste0("two-stage", if (heldOut) "-heldout" else ""), c(
  "# K by the default's BIC, the partition among a few leading components", "",
  paste("`default`: ARI at the known K of `corvalane(K = 1:6)`'s fit there; `two_stage`: at the",
        "known K, the partition of largest BIC among `corvalane(K, subspace = q, covariance =",
        "\"best\")` for q = 2, 3, 5 (the K the call would use is `K_chosen`, the default's).",
        "Medians over seeds", paste(seeds, collapse = ", "), "; the best peer among mclust on 5",
        "and on 95% scores and k-means run here, and funHDDC and funFEM as", if (heldOut)
        "quality-heldout.md" else "quality.md", "recorded them. Time ratios against",
        "`Mclust(G = 1:6)` on 5 scores with its pca.fd(), side by side: the default call, and",
        "the call followed by the second stage at its chosen K (three calls of its own: an",
        "upper bound on a second stage built in)."),
  "", markdownTable(table, digits = 2), "",
  summaryLine("default"), summaryLine("two_stage"),
  sprintf("- Time within 2x of mclust's: default %d of %d, two-stage %d of %d (largest ratio %.2f).",
          sum(table$default_ratio <= 2), nrow(table), sum(table$two_stage_ratio <= 2), nrow(table),
          max(table$two_stage_ratio)),
  if (length(missing)) paste("- Not built here (their package is missing):",
                             paste(missing, collapse = "; "), ".")))
