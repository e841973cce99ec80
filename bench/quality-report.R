# The tables and the text of bench/results/quality.md, from quality.R's
# results; functions only.

# corvalane() is tied with the best peer within this much ARI.
tieTolerance <- 0.01
# Sets where no method reaches this ARI say nothing about who is better.
informativeAri <- 0.3

valuesOf <- function(results, set, method) {
  mine <- Filter(function(r) r$set == set && r$method == method, results)
  mine <- mine[order(vapply(mine, function(r) as.numeric(r$seed), numeric(1)))]
  lapply(mine, `[[`, "value")
}

atKRow <- function(d, i, results, peerNames) {
  ours <- valuesOf(results, i, "corvalane")
  eig <- valuesOf(results, i, "eigenvector")
  peerAri <- vapply(peerNames, function(m)
    medianOf(vapply(valuesOf(results, i, m), `[[`, numeric(1), "ari")), numeric(1))
  top <- if (all(is.na(peerAri))) NA_integer_ else which.max(peerAri)
  oursAri <- medianOf(vapply(ours, `[[`, numeric(1), "ari"))
  data.frame(data = d$name, n = nrow(d$coefs), K = d$K, p = ncol(d$coefs),
             corvalane = oursAri,
             eigenvector = medianOf(vapply(eig, `[[`, numeric(1), "ari")),
             t(peerAri), best_peer = peerNames[top], best_peer_ari = peerAri[top],
             ratio_to_best = oursAri / peerAri[top],
             empty = sum(vapply(ours, function(o) o$empty, logical(1)), na.rm = TRUE),
             form = paste(vapply(ours, `[[`, "", "form"), collapse = " "),
             check.names = FALSE, row.names = NULL)
}

chooseKRow <- function(d, i, results, times) {
  ours <- valuesOf(results, i, "selectK")
  m <- valuesOf(results, i, "mclustK")[[1]]
  data.frame(data = d$name, n = nrow(d$coefs), true_K = d$K,
             corvalane_bic = paste(vapply(ours, `[[`, integer(1), "bic"), collapse = " "),
             corvalane_icl = paste(vapply(ours, `[[`, integer(1), "icl"), collapse = " "),
             degenerate = sum(vapply(ours, `[[`, logical(1), "degenerate")),
             mclust_bic = m$bic, mclust_icl = m$icl, mclust95_bic = m$bic95,
             corvalane_s = times[["corvalane"]], mclust_s = times[["mclust"]],
             time_ratio = times[["corvalane"]] / times[["mclust"]],
             check.names = FALSE, row.names = NULL)
}

# The search gap at the known K, seed by seed: the BIC of EM from the known
# partition (labelsFit()) less that of the default call's fit of the known K
# (the form it kept); NA where EM from the labels gives no clean fit.
searchGapRow <- function(d, i, results) {
  ours <- valuesOf(results, i, "selectK")
  labels <- valuesOf(results, i, "labels")
  gaps <- mapply(function(o, l) {
    crit <- o$criteria
    l$bic - crit$bic[crit$K == d$K]
  }, ours, labels)
  data.frame(data = d$name, gap = paste(ifelse(is.na(gaps), "NA", sprintf("%.1f", gaps)), collapse = " "),
             largest_gap = if (all(is.na(gaps))) NA_real_ else max(gaps, na.rm = TRUE),
             labels_ari = medianOf(vapply(labels, `[[`, numeric(1), "ari")),
             check.names = FALSE, row.names = NULL)
}

# A gap this small is rounding, not a better optimum.
gapTolerance <- 0.01

qualityTables <- function(datasets, results, times, seeds, peerNames) {
  idx <- seq_along(datasets)
  atK <- do.call(rbind, lapply(idx, function(i) atKRow(datasets[[i]], i, results, peerNames)))
  chooseK <- do.call(rbind, lapply(idx, function(i) chooseKRow(datasets[[i]], i, results, times[[i]])))
  gaps <- do.call(rbind, lapply(idx, function(i) searchGapRow(datasets[[i]], i, results)))
  oursK <- lapply(idx, function(i) vapply(valuesOf(results, i, "selectK"), `[[`, integer(1), "bic"))
  oursIcl <- lapply(idx, function(i) vapply(valuesOf(results, i, "selectK"), `[[`, integer(1), "icl"))
  truth <- vapply(datasets, `[[`, numeric(1), "K")
  top <- pmax(atK$best_peer_ari, atK$corvalane, na.rm = TRUE)
  informative <- !is.na(top) & top >= informativeAri
  simulated <- grepl("simulate", atK$data)
  summary <- list(
    nbSets = length(datasets), nbInformative = sum(informative),
    within08 = sum(informative & atK$corvalane >= 0.8 * atK$best_peer_ari, na.rm = TRUE),
    bestOrTied = sum(atK$corvalane >= atK$best_peer_ari - tieTolerance, na.rm = TRUE),
    oursKEvery = sum(mapply(function(k, t) all(k == t), oursK, truth)),
    oursKMost = sum(mapply(function(k, t) mean(k == t) > 0.5, oursK, truth)),
    oursIclEvery = sum(mapply(function(k, t) all(k == t), oursIcl, truth)),
    mclustK = sum(chooseK$mclust_bic == truth), mclustIcl = sum(chooseK$mclust_icl == truth),
    mclust95K = sum(chooseK$mclust95_bic == truth, na.rm = TRUE),
    gapsClosed = sum(!(gaps$largest_gap > gapTolerance) %in% TRUE),
    within05 = sum(chooseK$time_ratio[chooseK$n >= 100] <= 0.5),
    nbLarge = sum(chooseK$n >= 100),
    simulated = simulated,
    simulatedOursK = sum(mapply(function(k, t) all(k == t), oursK, truth)[simulated]),
    simulatedMclustK = sum((chooseK$mclust_bic == truth)[simulated]),
    within2x = sum(chooseK$time_ratio <= 2), degenerate = sum(chooseK$degenerate > 0),
    informative = informative,
    tooMany = sum(mapply(function(k, t) stats::median(k) > t, oursK, truth)))
  list(atK = atK, chooseK = chooseK, gaps = gaps, summary = summary)
}

# The two counts of the summary for every method alike, each against the
# best of the other methods (corvalane() and the peers): how far any of
# them is from the targets.
methodYardstick <- function(atK, peerNames) {
  methods <- c("corvalane", peerNames)
  ari <- as.matrix(atK[, methods, drop = FALSE])
  rowBest <- function(m) apply(m, 1, function(x) if (all(is.na(x))) NA_real_ else max(x, na.rm = TRUE))
  top <- rowBest(ari)
  informative <- !is.na(top) & top >= informativeAri
  do.call(rbind, lapply(methods, function(m) {
    others <- rowBest(ari[, setdiff(methods, m), drop = FALSE])
    data.frame(method = m,
               within_0.8 = sprintf("%d of %d", sum(informative & ari[, m] >= 0.8 * others, na.rm = TRUE),
                                    sum(informative)),
               best_or_tied = sprintf("%d of %d", sum(ari[, m] >= others - tieTolerance, na.rm = TRUE),
                                      nrow(ari)),
               best_or_tied_informative = sprintf("%d of %d", sum(informative & ari[, m] >= others - tieTolerance,
                                                                  na.rm = TRUE), sum(informative)),
               check.names = FALSE, row.names = NULL)
  }))
}

# The ARI of the partition whose clusters are merged into their most
# frequent class: near the ARI of the classes themselves when the clusters
# beyond the classes only divide them (an oracle merge, for diagnosis).
mergedAri <- function(clusters, labels) {
  counts <- table(clusters, labels)
  majority <- colnames(counts)[apply(counts, 1, which.max)]
  adjustedRand(majority[match(clusters, rownames(counts))], labels)
}

# Classes spread over two clusters or more, each holding a tenth of the class.
splitClasses <- function(clusters, labels) {
  counts <- table(labels, clusters)
  sum(apply(counts, 1, function(x) sum(x >= 0.1 * sum(x)) >= 2))
}

# What the clusters beyond the classes are, where BIC chooses too many
# (first seed): splits of a class, or a mixture of classes; mclust's
# choice beside it.
extraClustersReport <- function(datasets, results, atK) {
  rows <- lapply(seq_along(datasets), function(i) {
    d <- datasets[[i]]
    ours <- valuesOf(results, i, "selectK")[[1]]
    m <- valuesOf(results, i, "mclustK")[[1]]
    if (ours$bic <= d$K && m$bic <= d$K) return(NULL)
    data.frame(data = d$name, true_K = d$K, corvalane_K = ours$bic,
               corvalane_split = splitClasses(ours$clusters, d$labels),
               corvalane_merged_ari = mergedAri(ours$clusters, d$labels),
               ari_at_true_K = atK$corvalane[i],
               mclust_K = m$bic, mclust_split = splitClasses(m$clusters, d$labels),
               mclust_merged_ari = mergedAri(m$clusters, d$labels),
               check.names = FALSE, row.names = NULL)
  })
  rows <- do.call(rbind, rows)
  if (is.null(rows)) return(character())
  for (column in grep("ari", names(rows))) rows[[column]] <- sprintf("%.2f", rows[[column]])
  c("", "## The clusters beyond the classes", "",
    paste("Where `corvalane(K = 1:6)` (first seed) or mclust on 5 scores chooses more clusters than",
          "classes: `split`, the classes spread over two clusters or more that each hold a tenth",
          "of the class; `merged_ari`, the ARI once every cluster is merged into its most frequent",
          "class (an oracle merge, for diagnosis only); `ari_at_true_K`, corvalane's median at the",
          "known K from the first table. A merged ARI near or above the one at the known K means",
          "the extra clusters divide classes rather than mix them, as a Gaussian mixture divides a",
          "class that is not one Gaussian (curves of one shape at random shifts or phases)."),
    "", markdownTable(rows, digits = 2))
}

# The ARI table with the best peer's cell in bold, and corvalane's when it
# is best or tied best.
formatAtK <- function(atK, peerNames) {
  out <- atK
  num <- function(x) ifelse(is.na(x), "NA", sprintf("%.2f", x))
  for (m in c("corvalane", "eigenvector", peerNames)) out[[m]] <- num(atK[[m]])
  for (i in seq_len(nrow(atK))) {
    if (!is.na(atK$best_peer[i])) out[i, atK$best_peer[i]] <- sprintf("**%s**", out[i, atK$best_peer[i]])
    if (isTRUE(atK$corvalane[i] >= atK$best_peer_ari[i] - tieTolerance))
      out$corvalane[i] <- sprintf("**%s**", out$corvalane[i])
  }
  out$best_peer_ari <- num(atK$best_peer_ari)
  out$ratio_to_best <- num(atK$ratio_to_best)
  out
}

qualityReport <- function(tables, datasets, seeds, peerNames) {
  s <- tables$summary
  c("# Clustering quality against the known classes", "",
    sprintf(paste(
      "Adjusted Rand index (1 = the known partition, 0 = chance), median over seeds %s, at the",
      "known K. `corvalane`: `corvalane()` with its defaults; `eigenvector`: the same with",
      "`scoring = \"eigenvector\", kmeansStart = FALSE, increaseDimension = TRUE` (the original",
      "method). funHDDC: its six",
      "models (`%s`) each fitted alone, the one of best BIC, Cattell threshold 0.2, k-means start; funFEM: its",
      "defaults; mclust5 / mclust95: `Mclust(G = K)` (all its models) on the `fda::pca.fd()` scores,",
      "the first 5 / as many as hold 95%% of the variance (2 to 10); k-means: 20 starts on the",
      "Gram-whitened coefficients (the L2 distances of the curves). NA: no partition returned.",
      "Bold: the best peer, and corvalane when it is within %.2f of it. `empty`: seeds whose fit",
      "has an empty cluster; `form`: the form BIC chose per seed (S: common leading subspace, F:",
      "whole space; c: common residual variance, f: one per cluster). With several functional",
      "variables, mclust takes the scores of every variable side by side and funFEM, which takes",
      "one variable, is NA."),
      paste(seeds, collapse = ", "), paste(funHddcModels, collapse = ", "), tieTolerance),
    "", markdownTable(formatAtK(tables$atK, peerNames)), "",
    sprintf(paste("- At the known K, corvalane() reaches at least 0.8 times the best peer's ARI on",
                  "**%d of %d** sets where some method reaches %.1f (%d sets in all)."),
            s$within08, s$nbInformative, informativeAri, s$nbSets),
    sprintf("- It is best or tied best (within %.2f) on **%d of %d** sets.",
            tieTolerance, s$bestOrTied, s$nbSets),
    "", paste("The same two counts for every method, each against the best of the other methods",
              "of this table (corvalane and the peers); `best_or_tied_informative`: the second count",
              sprintf("on the sets where some method reaches %.1f alone. Elsewhere every method is near", informativeAri),
              "chance, and which is best is decided by hundredths of ARI:"),
    "", markdownTable(methodYardstick(tables$atK, peerNames)),
    "", "## The choice of K and its time", "",
    paste("`corvalane(K = 1:6)` with its defaults, one column entry per seed: the K it chooses (BIC)",
          "and the K of largest ICL among its fits without an empty cluster; `degenerate`: seeds",
          "whose chosen fit holds a cluster with fewer curves (posterior weight) than its",
          "dimension + 2, or of dimension 0 with one curve. mclust: `Mclust(G = 1:6)` on 5",
          "`pca.fd()` scores (deterministic), and `mclustICL()`. Seconds: the whole call, the median",
          "over seeds (mclust: of three timings, with its `pca.fd()`), timed one set at a time with",
          "no other job of this run beside it. `time_ratio`: corvalane / mclust."),
    "", markdownTable(tables$chooseK), "",
    sprintf(paste("- K by BIC right on **%d of %d** sets at every seed (%d at most seeds); mclust on 5",
                  "scores: **%d**, on 95 %% of the scores: **%d**."),
            s$oursKEvery, s$nbSets, s$oursKMost, s$mclustK, s$mclust95K),
    sprintf("- K by ICL right on %d sets at every seed; mclust's ICL: %d.", s$oursIclEvery, s$mclustIcl),
    sprintf("- Simulated sets: K by BIC right on %d of %d (mclust: %d).",
            s$simulatedOursK, sum(s$simulated), s$simulatedMclustK),
    sprintf("- corvalane() picks too many clusters (median over seeds) on %d sets.", s$tooMany),
    sprintf("- A chosen fit holds a degenerate cluster on %d sets.", s$degenerate),
    sprintf("- The default call over K = 1:6 is within 2x of mclust's time on %d of %d sets (largest ratio %.2f).",
            s$within2x, s$nbSets, max(tables$chooseK$time_ratio)),
    sprintf("- Within 0.5x of mclust's time on **%d of the %d** sets of 100 curves or more.",
            s$within05, s$nbLarge),
    "", "## The search gap", "",
    paste("At the known K, seed by seed: the BIC of EM started from the known partition alone",
          "(`start = labels, nbInit = 0`, the default forms; the largest BIC among its fits without",
          "an empty or degenerate cluster) less the BIC of the fit the default call `corvalane(K = 1:6)`",
          "kept for that K. Above 0, the search stopped below an optimum that the model reaches from",
          "the labels; below 0, it found a better one (of the model: not always nearer the classes).",
          "NA: EM from the labels gives no clean fit. `labels_ari`: the ARI of that fit, median over",
          "the seeds."),
    "", markdownTable(tables$gaps, digits = 4), "",
    sprintf("- The gap is at most %g at every seed on **%d of %d** sets.", gapTolerance,
            s$gapsClosed, s$nbSets))
}

# Each K's criteria at seed 1 for the sets where corvalane() chooses the
# wrong K or falls below 0.8 times the best peer: what BIC weighs.
diagnosticsReport <- function(tables, datasets, results) {
  atK <- tables$atK
  wrongK <- vapply(seq_along(datasets), function(i)
    any(vapply(valuesOf(results, i, "selectK"), `[[`, integer(1), "bic") != datasets[[i]]$K), logical(1))
  loses <- tables$summary$informative & !(atK$corvalane >= 0.8 * atK$best_peer_ari) %in% TRUE
  which <- which(wrongK | loses)
  if (!length(which)) return(character())
  c("", "## Per-K criteria where the K or the partition is wrong", "",
    paste("The first seed's `criteria()` of `corvalane(K = 1:6)`; `smallest`: the smallest",
          "cluster's posterior weight, `degenerate`: its clusters short of dimension + 2 curves;",
          "`bic_gain`: BIC minus BIC at the true K; `mclust_bic`: the best BIC of mclust on 5",
          "scores at that G (another likelihood: compare its shape only)."),
    unlist(lapply(which, function(i) {
      d <- datasets[[i]]
      crit <- valuesOf(results, i, "selectK")[[1]]$criteria
      m <- valuesOf(results, i, "mclustK")[[1]]
      crit$bic_gain <- crit$bic - crit$bic[crit$K == d$K]
      crit$mclust_bic <- m$bicByK[as.character(crit$K)]
      crit$form <- formCode(crit$form)
      keep <- c("K", "loglikelihood", "df", "bic", "bic_gain", "icl", "dimensions", "form",
                "empty", "smallest", "degenerate", "mclust_bic")
      c("", sprintf("### %s (true K = %d%s%s)", d$name, d$K, if (wrongK[i]) ", wrong K" else "",
                    if (loses[i]) ", below 0.8 x best peer" else ""), "",
        markdownTable(crit[, keep], digits = 6))
    })))
}

gridReport <- function(defaults, forms) {
  c("", "## Defaults", "",
    "Mean over the data sets of the median ARI at the known K, for each combination of options (sorted).",
    "", markdownTable(defaults), "",
    "## Each form alone", "",
    paste("The default (`residual = \"best\", subspace = 0.95`) fits the two forms of the 95 %",
          "subspace and keeps the one of larger BIC. Each form alone, median ARI at the known K:"),
    "", markdownTable(forms))
}
