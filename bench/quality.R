# Clustering quality against the known classes: corvalane() with its
# defaults and with the eigenvector scoring, against funHDDC, funFEM, mclust
# on functional-PCA scores and k-means, on the same representation of each
# labelled data set; then the choice of the defaults and of K.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))
source(file.path(benchDir, "datasets.R"))
suppressPackageStartupMessages({
  library(funHDDC)
  library(funFEM)
  library(mclust)
})
grDevices::pdf(NULL)  # funHDDC's scree plot wants a device

seeds <- 1:3
cores <- max(1L, min(8L, parallel::detectCores() - 1L))
datasets <- labelledDatasets()

ari <- function(labels, d) if (is.null(labels)) NA_real_ else adjustedRand(labels, d$labels)

# corvalane() at the known K; `...` overrides its defaults.
oursAt <- function(d, seed, ...) {
  set.seed(seed)
  fit <- corvalane(corvalaneData(d$coefs, d$basisProd), K = d$K, ...)
  crit <- criteria(fit)
  c(ari = ari(clusters(fit), d), empty = crit$empty, converged = crit$converged,
    loglik = fit@loglikelihood, subspace = length(fit@subspace) > 0,
    common = length(fit@residualVar) > 1 && length(unique(fit@residualVar)) == 1)
}

peers <- list(
  funHDDC = function(d, seed) {
    set.seed(seed)
    r <- tryCatch(suppressWarnings(funHDDC(d$fd, K = d$K, model = "AkjBkQkDk", threshold = 0.2,
                                           init = "kmeans", show = FALSE)),
                  error = function(e) NULL)
    if (is.null(r) || is.null(r$class)) NULL else r$class
  },
  funFEM = function(d, seed) {
    set.seed(seed)
    r <- tryCatch(suppressWarnings(funFEM(d$fd, K = d$K)), error = function(e) NULL)
    if (is.null(r)) NULL else r$cls
  },
  mclust = function(d, seed) {
    pca <- Corvalane::mfpca(corvalaneData(d$coefs, d$basisProd), nbComponents = ncol(d$coefs))
    q <- min(max(2, which(cumsum(pca$varprop) >= 0.95)[1]), 10)
    r <- Mclust(pca$scores[, seq_len(q)], G = d$K, verbose = FALSE)
    if (is.null(r)) NULL else r$classification
  },
  kmeans = function(d, seed) {
    set.seed(seed)
    kmeans(Corvalane:::whitenCoefs(d$coefs, d$basisProd), d$K, nstart = 20, iter.max = 200)$cluster
  })

medianOf <- function(x) if (all(is.na(x))) NA_real_ else stats::median(x, na.rm = TRUE)

# ---- ARI at the known K -------------------------------------------------------

cat("ARI at the known K\n")
rows <- parallel::mclapply(datasets, function(d) {
  ours <- sapply(seeds, function(s) oursAt(d, s))
  eig <- sapply(seeds, function(s) oursAt(d, s, scoring = "eigenvector", kmeansStart = FALSE))
  peerAri <- vapply(peers, function(f) medianOf(sapply(seeds, function(s) ari(f(d, s), d))),
                    numeric(1))
  data.frame(data = d$name, n = nrow(d$coefs), K = d$K,
             corvalane = medianOf(ours["ari", ]), corvalane_empty = sum(ours["empty", ]),
             corvalane_converged = sum(ours["converged", ]),
             form = paste0(ifelse(ours["subspace", ] == 1, "S", "F"),
                           ifelse(ours["common", ] == 1, "c", "f"), collapse = " "),
             eigenvector = medianOf(eig["ari", ]), eigenvector_empty = sum(eig["empty", ]),
             t(peerAri), check.names = FALSE)
}, mc.cores = cores)
atK <- do.call(rbind, rows)
best <- apply(atK[, names(peers)], 1, max, na.rm = TRUE)
atK$best_peer <- best
atK$ratio_to_best <- atK$corvalane / best
print(atK)

# ---- Defaults: scree threshold, increaseDimension, starts ---------------------

cat("defaults\n")
grid <- expand.grid(thd = c(0.05, 0.1, 0.2), increaseDimension = c(TRUE, FALSE),
                    nbInit = c(5, 10), kmeansStart = c(TRUE, FALSE))
# the forms chosen by BIC are the default; each form alone is measured below
gridRows <- parallel::mclapply(seq_len(nrow(grid)), function(g) {
  o <- grid[g, ]
  a <- vapply(datasets, function(d) {
    medianOf(sapply(seeds, function(s) oursAt(d, s, thd = o$thd, nbInit = o$nbInit,
                                              increaseDimension = o$increaseDimension,
                                              kmeansStart = o$kmeansStart)[["ari"]]))
  }, numeric(1))
  cbind(o, mean_ari = mean(a), t(setNames(round(a, 2), vapply(datasets, `[[`, "", "name"))))
}, mc.cores = cores)
defaults <- do.call(rbind, gridRows)
defaults <- defaults[order(-defaults$mean_ari), ]
print(defaults[, 1:5])
defaultRow <- defaults$thd == 0.2 & defaults$increaseDimension & defaults$nbInit == 10 &
  defaults$kmeansStart

# ---- Each form alone -----------------------------------------------------------

cat("forms\n")
formGrid <- expand.grid(residual = c("free", "common"), subspace = c(1, 0.95),
                        stringsAsFactors = FALSE)
formRows <- parallel::mclapply(seq_len(nrow(formGrid)), function(g) {
  o <- formGrid[g, ]
  a <- vapply(datasets, function(d)
    medianOf(sapply(seeds, function(s) oursAt(d, s, residual = o$residual,
                                              subspace = o$subspace)[["ari"]])), numeric(1))
  cbind(o, mean_ari = mean(a), t(setNames(round(a, 2), vapply(datasets, `[[`, "", "name"))))
}, mc.cores = cores)
forms <- do.call(rbind, formRows)
print(forms[, 1:3])

# ---- The choice of K ----------------------------------------------------------

cat("choice of K\n")
kRows <- parallel::mclapply(datasets, function(d) {
  chosen <- sapply(seeds, function(s) {
    set.seed(s)
    fit <- corvalane(corvalaneData(d$coefs, d$basisProd), K = 1:6)
    crit <- criteria(fit)
    ok <- is.na(crit$error) & !crit$empty
    vapply(c("bic", "icl", "aic"), function(cr) crit$K[ok][which.max(crit[[cr]][ok])], numeric(1))
  })
  data.frame(data = d$name, true_K = d$K,
             bic = paste(chosen["bic", ], collapse = " "),
             icl = paste(chosen["icl", ], collapse = " "),
             aic = paste(chosen["aic", ], collapse = " "))
}, mc.cores = cores)
chooseK <- do.call(rbind, kRows)
print(chooseK)

writeResults("quality", c(
  "# Clustering quality against the known classes",
  "",
  sprintf(paste("Adjusted Rand index (1 = the known partition, 0 = chance), median over seeds %s,",
                "at the known K. `corvalane`: `corvalane()` with its defaults (projection scoring,",
                "random starts and one k-means start); `eigenvector`: the same with",
                "`scoring = \"eigenvector\", kmeansStart = FALSE` (the original method).",
                "`*_empty`: seeds whose fit ended with an empty cluster; `corvalane_converged`:",
                "seeds whose main run converged before its cap. funHDDC: model `AkjBkQkDk`,",
                "Cattell threshold 0.2, its default k-means start (NA: it returned no partition);",
                "funFEM: its defaults; mclust: `Mclust(G = K)` on the `mfpca()` scores holding 95%%",
                "of the variance (2 to 10); k-means: 20 starts on the Gram-whitened coefficients,",
                "whose distances are the L2 distances of the curves."),
          paste(seeds, collapse = ", ")),
  "",
  markdownTable(atK),
  "",
  sprintf("corvalane() reaches at least 0.8 times the best peer's ARI on %d of %d data sets.",
          sum(atK$ratio_to_best >= 0.8, na.rm = TRUE), nrow(atK)),
  "",
  "## Defaults",
  "",
  "Mean over the data sets of the median ARI, for each combination of options (sorted).",
  "",
  markdownTable(defaults),
  "",
  "## Each form alone",
  "",
  paste("The default (`residual = \"best\", subspace = \"best\"`) fits the four forms and keeps",
        "the one of larger BIC; `form` above shows the choice per seed (F: whole space, S:",
        "common leading subspace of 95% of the variance; f: residual variance per cluster,",
        "c: common). Each form alone, median ARI:"),
  "",
  markdownTable(forms),
  "",
  "## The choice of K",
  "",
  "K chosen among 1:6 by each criterion (fits with an empty cluster left out), one per seed.",
  "",
  markdownTable(chooseK)))
