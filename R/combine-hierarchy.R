# The entropy hierarchy of merged mixture components, on a posterior matrix
# alone: no fit, no class, so that it can be checked against plain R.

# x log x with its limit 0 at 0.
xlogx <- function(x) {
  v <- x * log(x)
  v[!(x > 0)] <- 0
  v
}

# MAP labels, the first cluster on ties: the one R-side rule of the most
# likely cluster, for posteriors R makes itself (merged clusters); a fit's
# and a prediction's labels are the engine's.
mapLabels <- function(z) max.col(z, ties.method = "first")

# Starting from the columns of `tik` (n x K posteriors), merges at each step
# the two clusters whose merging lowers the entropy -sum t log t most; the
# merged posterior is the sum of the two columns, so the decrease is
#   sum_i h(t_ia + t_ib) - h(t_ia) - h(t_ib),   h(x) = x log x,
# which involves those two columns only: after a merge just the pairs with
# the new cluster are recomputed. Ties go to the first pair in the order
# (1,2), (1,3), (2,3), (1,4), ... The merged cluster takes the smaller label
# and the labels above the other one move down, so clusters stay numbered by
# their smallest component.
#
# Returns `groups` (K x K: row j, column k = the cluster of component j
# among k clusters), `labels` (n x K, column k the MAP labels among k),
# `entropy` (length K, at k = 1..K clusters) and `merges`, one row per step
# from K clusters down to 1.
entropyHierarchy <- function(tik) {
  n <- nrow(tik)
  K <- ncol(tik)
  z <- unname(tik)
  h <- colSums(xlogx(z))
  gain <- matrix(NA_real_, K, K)
  pairGain <- function(a, b) sum(xlogx(z[, a] + z[, b])) - h[a] - h[b]
  for (b in seq_len(K)[-1L]) for (a in seq_len(b - 1L)) gain[a, b] <- pairGain(a, b)
  groups <- matrix(0L, K, K)
  groups[, K] <- seq_len(K)
  labels <- matrix(0L, n, K)
  labels[, K] <- mapLabels(z)
  entropy <- numeric(K)
  entropy[K] <- -sum(h)
  nbSteps <- K - 1L
  merges <- data.frame(from = K - seq_len(nbSteps) + 1L, to = K - seq_len(nbSteps),
                       first = integer(nbSteps), second = integer(nbSteps),
                       components = character(nbSteps), entropy = numeric(nbSteps),
                       decrease = numeric(nbSteps), curves = integer(nbSteps),
                       moved = integer(nbSteps), stringsAsFactors = FALSE)
  for (step in seq_len(nbSteps)) {
    k <- K - step + 1L
    upper <- which(upper.tri(gain))
    best <- upper[which.max(gain[upper])]
    a <- (best - 1L) %% k + 1L
    b <- (best - 1L) %/% k + 1L
    g <- groups[, k]
    merges$components[step] <- paste(
      vapply(c(a, b), function(l) paste(which(g == l), collapse = "+"), ""), collapse = " | ")
    z[, a] <- z[, a] + z[, b]
    z <- z[, -b, drop = FALSE]
    h[a] <- sum(xlogx(z[, a]))
    h <- h[-b]
    gain <- gain[-b, -b, drop = FALSE]
    for (j in seq_len(k - 1L)[-a]) {
      if (j < a) gain[j, a] <- pairGain(j, a) else gain[a, j] <- pairGain(a, j)
    }
    g[g == b] <- a
    g[g > b] <- g[g > b] - 1L
    groups[, k - 1L] <- g
    labels[, k - 1L] <- mapLabels(z)
    entropy[k - 1L] <- -sum(h)
    inMerged <- labels[, k - 1L] == a
    merges$first[step] <- a
    merges$second[step] <- b
    merges$entropy[step] <- entropy[k - 1L]
    merges$decrease[step] <- entropy[k] - entropy[k - 1L]
    merges$curves[step] <- sum(inMerged)
    merges$moved[step] <- sum(inMerged & !(labels[, k] %in% c(a, b)))
  }
  list(groups = groups, labels = labels, entropy = entropy, merges = merges)
}

# The posteriors of k merged clusters: the columns of `tik` summed by group.
mergedPosterior <- function(tik, group, k) {
  indicator <- matrix(0, length(group), k)
  indicator[cbind(seq_along(group), group)] <- 1
  tik %*% indicator
}
