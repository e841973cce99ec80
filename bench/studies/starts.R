# Which start wins: for every K and model form, the fit from the random
# starts alone (nbInit = 10), from the k-means partition alone and from
# Ward's partition alone (each through `start`, nbInit = 0); the start whose
# main run ends at the largest log-likelihood wins (ties within 1e-6
# relative count for every start they join). Seeds 1:3 (Ward is
# deterministic; k-means and the random starts draw from the seed).
source(file.path(local({
  args <- commandArgs(trailingOnly = FALSE)
  file <- sub("^--file=", "", args[grep("^--file=", args)])
  if (length(file)) dirname(normalizePath(file[1])) else "bench/studies"
}), "..", "common.R"))

weatherSet <- function() {
  cw <- fda::CanadianWeather
  basis <- fda::create.fourier.basis(c(0, 365), 15)
  fd <- fda::smooth.basis(seq(0.5, 364.5, 1), cw$dailyAv[, , "Temperature.C"], basis)$fd
  list(name = "CanadianWeather temperature (35, 4 regions, 15 Fourier)", data = fd,
       labels = as.integer(factor(cw$region)))
}
growth <- list(name = "berkeleyGrowth (93, sex)", data = berkeleyGrowth,
               labels = as.integer(factor(berkeleyGrowth$sex)))
simulatedSet <- function() {
  s <- simulateCurves(600, p = 20, K = 4, seed = 3)
  list(name = "simulateCurves (600, 4 groups)", data = corvalaneData(s$coefs, s$basisProd),
       labels = s$group)
}
sets <- list(growth, weatherSet(), simulatedSet())
Ks <- 2:6

fromStart <- function(curves, k, labels) {
  if (is.null(labels)) return(NULL)
  corvalane(curves, K = k, start = labels, nbInit = 0)
}

rows <- list()
for (set in sets) {
  curves <- Corvalane:::asCurves(set$data, argvals = NULL, nbasis = NULL, varWeights = "variance")
  z <- Corvalane:::whitenCoefs(curves$coefs, curves$basisProd)
  set.seed(1)
  ward <- Corvalane:::wardPartitions(z, Ks, .Random.seed)
  for (seed in 1:3) for (k in Ks) {
    set.seed(seed)
    random <- corvalane(curves, K = k, nbInit = 10, kmeansStart = FALSE, wardStart = FALSE)
    set.seed(seed)
    km <- fromStart(curves, k, Corvalane:::kmeansPartition(z, k))
    wd <- fromStart(curves, k, ward[[as.character(k)]])
    set.seed(seed)
    default <- corvalane(curves, K = k, nbInit = 10)
    crit <- criteria(random)
    for (f in crit$form) {
      ll <- vapply(list(random, km, wd), function(fit) {
        if (is.null(fit)) return(NA_real_)
        c <- criteria(fit)
        v <- c$loglikelihood[c$form == f & is.na(c$error) & !c$degenerate %in% TRUE & !c$empty %in% TRUE]
        if (length(v)) v else NA_real_
      }, 0)
      names(ll) <- c("random", "kmeans", "ward")
      dc <- criteria(default)
      best <- max(ll, na.rm = TRUE)
      wins <- is.finite(ll) & ll >= best - 1e-6 * abs(best)
      rows[[length(rows) + 1]] <- data.frame(
        set = set$name, seed = seed, K = k, form = f,
        random = ll[["random"]], kmeans = ll[["kmeans"]], ward = ll[["ward"]],
        default = dc$loglikelihood[dc$form == f],
        winRandom = wins[["random"]], winKmeans = wins[["kmeans"]], winWard = wins[["ward"]],
        wardOnly = wins[["ward"]] && !any(wins[c("random", "kmeans")]),
        stringsAsFactors = FALSE)
    }
  }
}
all <- do.call(rbind, rows)
all$any <- all$winRandom | all$winKmeans | all$winWard
summaryTable <- do.call(rbind, lapply(split(all, all$set), function(d) data.frame(
  set = d$set[1], fits = sum(d$any),
  random = sum(d$winRandom), kmeans = sum(d$winKmeans), ward = sum(d$winWard),
  wardAlone = sum(d$wardOnly), kmeansAlone = sum(d$winKmeans & !d$winRandom & !d$winWard),
  randomAlone = sum(d$winRandom & !d$winKmeans & !d$winWard),
  defaultReachesBest = sum(d$default >= pmax(d$random, d$kmeans, d$ward, na.rm = TRUE) -
                             1e-6 * abs(d$default), na.rm = TRUE))))
print(summaryTable, row.names = FALSE)
saveRDS(all, file.path(resultsDir, "starts.rds.tmp"))
writeResults("starts", c(
  "# Which start wins (bench/studies/starts.R)", "",
  paste("For every K in 2:6 and each of the four default forms, seeds 1:3: the main run",
        "from the random starts alone (nbInit = 10), from the k-means partition alone",
        "and from Ward's partition alone (nbInit = 0, `start =`). A start wins when its",
        "fit (without an empty or degenerate cluster) reaches the largest log-likelihood",
        "of the three, within 1e-6 relative; ties count for each. `defaultReachesBest`:",
        "the default call (random + k-means + Ward) reaches that best."), "",
  markdownTable(summaryTable)))
