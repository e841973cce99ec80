# Clustering against what users would otherwise run: funHDDC on the same fd
# objects, mclust on functional-PCA scores and k-means on the Gram-whitened
# coefficients, on labelled real data sets and on simulated curves. Every
# method sees the same cubic B-spline representation of each data set.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))
suppressPackageStartupMessages({
  library(fda)
  library(funHDDC)
  library(mclust)
  library(ddalpha)
})
# funHDDC's scree test saves and restores graphical parameters, which needs
# a device; a null one keeps Rscript from writing Rplots.pdf.
grDevices::pdf(NULL)

nbStarts <- 20     # funHDDC runs at least 20 random starts with init = "random"
thd <- 0.2
epsilon <- 1e-6
maxIter <- 200

source(file.path(benchDir, "datasets.R"))
datasets <- labelledDatasets()

# ---- The methods --------------------------------------------------------------

hddc <- function(d, itermax, eps, init = "random", nb.rep = nbStarts)
  suppressWarnings(funHDDC(d$fd, K = d$K, model = "AkjBkQkDk", threshold = thd,
                           itermax = itermax, eps = eps, init = init, nb.rep = nb.rep,
                           show = FALSE))
hddcLabels <- function(r) if (is.null(r$class)) NULL else r$class

ours <- function(d)
  corvalane(corvalaneData(d$coefs, d$basisProd), K = d$K, thd = thd, epsilon = epsilon,
            nbInit = nbStarts, nbIterInit = maxIter, nbIteration = maxIter)

# mclust on the scores of the components that hold 95% of the variance.
mclustScores <- function(d) {
  pca <- Corvalane::mfpca(corvalaneData(d$coefs, d$basisProd), nbComponents = ncol(d$coefs))
  q <- min(max(2, which(cumsum(pca$varprop) >= 0.95)[1]), 10)
  Mclust(pca$scores[, seq_len(q)], G = d$K, verbose = FALSE)$classification
}

# k-means in the L2 geometry of the curves: <x, y> = x' G y = (R x)'(R x).
kmeansWhitened <- function(d) {
  z <- d$coefs %*% t(chol(d$basisProd))
  kmeans(z, d$K, nstart = nbStarts, iter.max = maxIter)$cluster
}

# ---- Fits to convergence: time and ARI against the known labels --------------

timeRows <- list()
ariRows <- list()
for (d in datasets) {
  cat("fits:", d$name, "\n")
  ari <- function(labels) if (is.null(labels)) NA_real_ else adjustedRand(labels, d$labels)
  aris <- function(t, labels) vapply(t$results, function(r) ari(labels(r)), numeric(1))
  medianOf <- function(x) if (all(is.na(x))) NA_real_ else stats::median(x, na.rm = TRUE)
  cv <- timeBySeed(function(s) { set.seed(s); ours(d) })
  hr <- timeBySeed(function(s) { set.seed(s); hddc(d, maxIter, epsilon) })
  hk <- timeBySeed(function(s) { set.seed(s); hddc(d, maxIter, epsilon, init = "kmeans", nb.rep = 1) })
  mc <- timeBySeed(function(s) mclustScores(d))
  km <- timeBySeed(function(s) { set.seed(s); kmeansWhitened(d) })
  timeRows[[length(timeRows) + 1]] <- data.frame(
    data = d$name, n = nrow(d$coefs), K = d$K,
    corvalane_s = cv$seconds, funHDDC_random_s = hr$seconds, funHDDC_kmeans_s = hk$seconds,
    mclust_s = mc$seconds, kmeans_s = km$seconds,
    funHDDC_random_ratio = hr$seconds / cv$seconds, funHDDC_kmeans_ratio = hk$seconds / cv$seconds,
    mclust_ratio = mc$seconds / cv$seconds, kmeans_ratio = km$seconds / cv$seconds)
  cvTable <- lapply(cv$results, criteria)
  hrAri <- aris(hr, hddcLabels)
  hkAri <- aris(hk, hddcLabels)
  ariRows[[length(ariRows) + 1]] <- data.frame(
    data = d$name, K = d$K,
    corvalane = medianOf(aris(cv, clusters)),
    corvalane_empty = sum(vapply(cvTable, function(t) isTRUE(t$empty), logical(1))),
    corvalane_main_iter = stats::median(vapply(cvTable, `[[`, 1, "iterations")),
    funHDDC_random = medianOf(hrAri), funHDDC_random_failed = sum(is.na(hrAri)),
    funHDDC_kmeans = medianOf(hkAri), funHDDC_kmeans_failed = sum(is.na(hkAri)),
    mclust_scores = medianOf(aris(mc, identity)), kmeans = medianOf(aris(km, identity)))
}
times <- do.call(rbind, timeRows)
aris <- do.call(rbind, ariRows)

representation <- data.frame(
  data = vapply(datasets, `[[`, "", "name"),
  n = vapply(datasets, function(d) nrow(d$coefs), 1),
  nbasis = vapply(datasets, function(d) ncol(d$coefs), 1),
  K = vapply(datasets, `[[`, 1, "K"),
  max_rel_coef_diff_fda = vapply(datasets, `[[`, 1, "coefDiff"))

writeResults("clustering", c(
  "# Clustering against funHDDC, mclust on fPCA scores and k-means",
  "",
  "Every method works on the same cubic B-spline representation of each data set: least",
  "squares in equally spaced B-splines, computed once by Corvalane (coefficients and exact",
  "Gram matrix) and once by `fda::smooth.basis` (the fd object given to funHDDC); the",
  "coefficients agree to the last column below. K is the number of known classes.",
  "Real data: `berkeleyGrowth` (shipped; labels = sex) and the labelled `dataf.*` sets of ddalpha",
  "(tecator: fat content large/small, raw spectra and their second derivative; medflies:",
  "long/short-lived; population: continent; geneexp: gene class, irregular grids).",
  "`dataf.population2010` is left out: 21 regions for 233 curves, some of 2 curves.",
  "",
  markdownTable(representation),
  "",
  "## Fits to convergence",
  "",
  "The equal-work comparison (time per EM iteration) is in [equal-work](equal-work.md).",
  "",
  sprintf(paste("`corvalane()`: %d random starts of at most %d iterations, then the long run",
                "(at most %d), `epsilon = %g`, `thd = %.1f` (so at least funHDDC's work when both",
                "converge). funHDDC random: %d random starts of at most %d iterations, `eps = %g`;",
                "funHDDC k-means: its default start (one k-means partition). mclust: `Mclust(G = K)`",
                "on the `mfpca()` scores of the components holding 95%% of the variance (2 to 10).",
                "k-means: `kmeans(nstart = %d)` on `coefs %%*%% t(chol(G))`, whose Euclidean",
                "distances are the L2 distances of the curves. Median of 5 seeds, in the same",
                "process; the ratios are the peer's time over Corvalane's. These runs do not do",
                "equal work: a run stops on convergence, at its cap, or (Corvalane) on an empty",
                "cluster, and funHDDC abandons starts; the equal-work figure is the table above."),
          nbStarts, maxIter, maxIter, epsilon, thd, nbStarts, maxIter, epsilon, nbStarts),
  "",
  markdownTable(times),
  "",
  "### Adjusted Rand index against the known classes",
  "",
  paste("Median over the same 5 seeds (1 = the known partition, 0 = chance).",
        "`corvalane_empty`: seeds whose chosen fit ended with an empty cluster;",
        "`corvalane_main_iter`: median iterations of the long run (200 = the cap, not",
        "converged). `*_failed`: seeds where funHDDC returned no partition (every start",
        "abandoned because a cluster fell below 2 curves); their ARI is left out."),
  "",
  markdownTable(aris)))
