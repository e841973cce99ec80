# combine(): clusters made of several mixture components. On the labelled
# sets of labelledDatasets(), the default corvalane(K = 1:6) at each seed,
# then combine(): the K of BIC, the rule's number of clusters, the paper's
# two-segment elbow's, and the ARI against the known classes before and
# after. The peer: mclust's clustCombi() on Mclust(G = 1:6) of 5 pca.fd()
# scores, with its own elbow (clustCombiOptim) and with combine()'s rule on
# the same hierarchy. Then the control charts at K = 6, a fit with the right
# number of clusters that the rule should keep, and a simulated class of
# shifted bumps that a mixture splits into several components.
#   COMBINE_SEEDS=1,2,3  COMBINE_CORES=3
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))
source(file.path(benchDir, "datasets.R"))
source(file.path(benchDir, "quality-methods.R"))
suppressPackageStartupMessages(library(mclust))

seeds <- as.integer(strsplit(Sys.getenv("COMBINE_SEEDS", "1,2,3"), ",")[[1]])
cores <- min(3L, as.integer(Sys.getenv("COMBINE_CORES", "3")))

# Bumps at random positions (one class a mixture splits) beside two classes
# of lines, rising and falling, 40 points with noise.
shiftedBumps <- function(n = 300, seed = 1) {
  set.seed(seed)
  t <- seq(0, 1, length.out = 40)
  labels <- rep(1:3, c(n / 2, n / 4, n / 4))
  curves <- lapply(labels, function(k) {
    shape <- switch(k, exp(-((t - 0.5 - rnorm(1, 0, 0.08)) / 0.15)^2),
                    rnorm(1, 1, 0.2) * (t - 0.5), -rnorm(1, 1, 0.2) * (t - 0.5))
    list(args = t, vals = shape + rnorm(40, sd = 0.1))
  })
  list(name = sprintf("shifted bumps and two line classes (simulated, n = %d)", n),
       curves = curves, labels = labels, nbasis = 15)
}

# The rule of combine() on a posterior matrix (the peer's here).
ruleOn <- function(z, threshold = 0.05, ratio = 2) {
  h <- Corvalane:::entropyHierarchy(z)
  m <- h$merges
  overlap <- ifelse(m$curves > 0, m$decrease / (log(2) * m$curves), 0)
  k <- ncol(z) - Corvalane:::sharpMerges(overlap, threshold, ratio)$merges
  list(K = k, labels = h$labels[, k])
}

oursCombined <- function(d, seed, K = 1:6) {
  set.seed(seed)
  fit <- corvalane(corvalaneData(d$coefs, d$basisProd), K = K)
  m <- combine(fit)
  elbow <- m@elbow$clusters
  list(bic = fit@K, rule = m@chosen, elbow = elbow,
       before = adjustedRand(clusters(fit), d$labels),
       after = adjustedRand(clusters(m), d$labels),
       atElbow = if (is.na(elbow)) NA_real_ else adjustedRand(clusters(m, K = elbow), d$labels),
       overlap = paste(sprintf("%.3f", m@merges$overlap), collapse = " "),
       overlaps = m@merges$overlap, labels = m@labels)
}

peerCombined <- function(d, G = 1:6) {
  fit <- Mclust(pcaScores(d, "5"), G = G, verbose = FALSE)
  if (fit$G < 2) return(list(G = fit$G, elbow = fit$G, rule = fit$G,
                             before = adjustedRand(fit$classification, d$labels),
                             after = adjustedRand(fit$classification, d$labels),
                             rule_ari = adjustedRand(fit$classification, d$labels)))
  cc <- clustCombi(fit)
  opt <- if (fit$G >= 3) clustCombiOptim(cc, reg = 2) else
    list(numClusters.combi = fit$G, cluster.combi = fit$classification)
  ours <- ruleOn(fit$z)
  list(G = fit$G, elbow = opt$numClusters.combi, rule = ours$K,
       before = adjustedRand(fit$classification, d$labels),
       after = adjustedRand(opt$cluster.combi, d$labels),
       rule_ari = adjustedRand(ours$labels, d$labels))
}

sets <- c(labelledDatasets(), list(represent(shiftedBumps())))
jobs <- expand.grid(set = seq_along(sets), seed = seeds)
ours <- parallel::mclapply(seq_len(nrow(jobs)), function(j)
  oursCombined(sets[[jobs$set[j]]], jobs$seed[j]), mc.cores = cores)
peers <- parallel::mclapply(sets, peerCombined, mc.cores = cores)

perSeed <- function(i, what) vapply(ours[jobs$set == i], `[[`, numeric(1), what)
joined <- function(x) paste(x, collapse = " ")
medianAri <- function(x) sprintf("%.2f", stats::median(x))
table <- do.call(rbind, lapply(seq_along(sets), function(i) {
  p <- peers[[i]]
  data.frame(data = sets[[i]]$name, true_K = sets[[i]]$K,
             bic_K = joined(perSeed(i, "bic")), rule_K = joined(perSeed(i, "rule")),
             elbow_K = joined(perSeed(i, "elbow")),
             ari_before = medianAri(perSeed(i, "before")),
             ari_rule = medianAri(perSeed(i, "after")),
             ari_elbow = medianAri(perSeed(i, "atElbow")),
             mclust_G = p$G, mclust_elbow_K = p$elbow, mclust_rule_K = p$rule,
             mclust_before = sprintf("%.2f", p$before), mclust_elbow = sprintf("%.2f", p$after),
             mclust_rule = sprintf("%.2f", p$rule_ari), check.names = FALSE)
}))
overlaps <- do.call(rbind, lapply(seq_along(sets), function(i)
  data.frame(data = sets[[i]]$name,
             overlaps = vapply(ours[jobs$set == i], `[[`, "", "overlap"), seed = seeds)))

# The count of sets where combining changed the median ARI, by at least 0.02.
changes <- function(before, after) {
  b <- suppressWarnings(as.numeric(before)); a <- suppressWarnings(as.numeric(after))
  ok <- !is.na(a) & !is.na(b)
  c(better = sum(a[ok] >= b[ok] + 0.02), worse = sum(a[ok] <= b[ok] - 0.02))
}
tuning <- seq_len(nrow(table) - 1L)
oursRule <- changes(table$ari_before[tuning], table$ari_rule[tuning])
oursElbow <- changes(table$ari_before[tuning], table$ari_elbow[tuning])
peerElbow <- changes(table$mclust_before[tuning], table$mclust_elbow[tuning])
peerRule <- changes(table$mclust_before[tuning], table$mclust_rule[tuning])

# The rule's parameters: for each threshold, ratio and choice among the
# supported numbers of merges (the first, as combine() does, or the one of
# largest separation), the tuning sets where the median ARI rose or fell.
sensitivity <- function(threshold, ratio, pick) {
  aris <- vapply(tuning, function(i) stats::median(vapply(ours[jobs$set == i], function(r) {
    o <- r$overlaps
    rule <- Corvalane:::sharpMerges(o, threshold, ratio)
    ok <- vapply(seq_along(rule$separation), function(m)
      min(o[seq_len(m)]) >= threshold && rule$separation[m] >= ratio, NA)
    m <- if (!any(ok)) 0L else if (pick == "first") which(ok)[1L]
         else which(ok)[which.max(rule$separation[ok])]
    adjustedRand(r$labels[, ncol(r$labels) - m], sets[[i]]$labels)
  }, numeric(1))), numeric(1))
  d <- aris - as.numeric(table$ari_before[tuning])
  data.frame(threshold = threshold, ratio = ratio, choice = pick,
             better = sum(d >= 0.02), worse = sum(d <= -0.02), sum_of_changes = round(sum(d), 2))
}
grid <- expand.grid(threshold = c(0.02, 0.03, 0.05, 0.1), ratio = c(2, 3),
                    pick = c("first", "sharpest"), stringsAsFactors = FALSE)
grid <- do.call(rbind, lapply(seq_len(nrow(grid)), function(g)
  sensitivity(grid$threshold[g], grid$ratio[g], grid$pick[g])))

# A fit with the right number of clusters: the control charts at K = 6.
charts <- represent(controlCharts())
chartFits <- parallel::mclapply(seeds, function(seed) oursCombined(charts, seed, K = 6),
                                mc.cores = cores)
chartPeer <- peerCombined(charts, G = 6)
chartRows <- data.frame(
  fit = c(sprintf("corvalane(K = 6), seed %d", seeds), "Mclust(G = 6), 5 scores"),
  rule_K = c(vapply(chartFits, `[[`, numeric(1), "rule"), chartPeer$rule),
  elbow_K = c(vapply(chartFits, `[[`, numeric(1), "elbow"), chartPeer$elbow),
  ari_K6 = sprintf("%.2f", c(vapply(chartFits, `[[`, numeric(1), "before"), chartPeer$before)),
  ari_rule = sprintf("%.2f", c(vapply(chartFits, `[[`, numeric(1), "after"), chartPeer$rule_ari)),
  ari_elbow = sprintf("%.2f", c(vapply(chartFits, `[[`, numeric(1), "atElbow"), chartPeer$after)),
  overlaps = c(vapply(chartFits, `[[`, "", "overlap"), ""))

count <- function(x) sprintf("better on %d, worse on %d", x[["better"]], x[["worse"]])
writeResults("combine", c(
  "# Merging mixture components: combine() (bench/combine.R)", "",
  paste0("The default `corvalane(K = 1:6)` at seeds ", paste(seeds, collapse = ", "),
         " on the labelled sets of `labelledDatasets()` (the tuning sets) and on a simulated ",
         "set of shifted bumps, then `combine()` with its defaults (threshold 0.05, ratio 3). ",
         "`bic_K`, `rule_K`, `elbow_K`: one entry per seed, the K of BIC, the number of ",
         "clusters combine()'s rule keeps, and the one of the paper's two-segment elbow on the ",
         "entropy against the cumulative number of merged curves (NA: fewer than 3 clusters). ",
         "ARI against the known classes, median over the seeds: of the fit, after the rule, ",
         "at the elbow. The peer: `Mclust(pcaScores(d, \"5\"), G = 1:6)` (deterministic), ",
         "`clustCombi()` on it; `mclust_elbow_K`: `clustCombiOptim(reg = 2)`, its elbow on the ",
         "entropy against the number of clusters; `mclust_rule_K`: combine()'s rule on ",
         "mclust's posteriors."), "",
  markdownTable(table), "",
  sprintf("- On the %d tuning sets, against the fit's ARI (a change of at least 0.02 counted):",
          length(tuning)),
  sprintf("  combine()'s rule %s; the elbow on our fits %s.", count(oursRule), count(oursElbow)),
  sprintf("  On mclust's fits: clustCombiOptim %s; combine()'s rule %s.",
          count(peerElbow), count(peerRule)), "",
  "## A fit with the right number of clusters: control charts at K = 6", "",
  paste("`corvalane(K = 6)` with its defaults at each seed, and `Mclust(G = 6)` on 5 scores;",
        "the number of clusters each rule keeps, and the ARI at K = 6 and after merging.",
        "`overlaps`: of the five merges in order (entropy decrease per merged curve / log 2)."), "",
  markdownTable(chartRows), "",
  "## The rule's parameters", "",
  paste("The defaults were chosen on these tuning sets from the grid below: for every",
        "threshold and ratio, and for taking the first supported number of merges (as",
        "`combine()` does) or the one of largest separation, the sets whose median ARI rose",
        "(`better`) or fell (`worse`) by at least 0.02 against the fit's, and the sum of the",
        "changes. The shifted-bumps set is not counted."), "",
  markdownTable(grid), "",
  "## The overlaps of the merges", "",
  paste("For every set and seed, the overlap of each merge of `combine()` in order, from",
        "the K of BIC down to 1: the rule merges the first m when each is at least 0.05 and",
        "at least 3 times every later one (the smallest such m)."), "",
  markdownTable(overlaps)))
