# The deterministic starts of the fits, tried after the random ones: a
# k-means partition and cuts of two Ward trees (on the leading scores and on
# the same scores standardised) for every K, with known labels the nearest
# known means, or the user's own start. All of them are computed once per call, in the calling session, so
# that no model form recomputes them and every plan sees the same starts.

# Ward's agglomeration is quadratic in the curves it joins: beyond this many,
# a random subset is joined and the other curves go to the nearest centre.
wardMaxCurves <- 1000L

# Beyond this many curves the deterministic starts are found on a random
# sample of this size, and every other curve joins the nearest centre of
# the sample's groups: k-means and the principal axes of Ward's scores are
# as good from 16384 curves as from all of them, and the call then makes no
# whitened copy of the curves of its own.
startSampleCurves <- 16384L

# The starts of every K (a list by K, NULL where not fitted): `seed`, the
# stream the fit's random starts draw from, and `starts`, the partitions (label
# vectors) tried after them. The k-means start draws from the K's stream
# before the fit does, as it always has, so a fit is the same whichever forms
# or plan run it; the Ward subset and the sample of many curves draw from the
# call's base stream, `user` is the checked partition or posterior matrix
# given as `start`.
callStarts <- function(coefs, basisProd, K, options, streams, user = NULL) {
  out <- vector("list", max(K))
  if (!is.null(user)) {
    for (k in K) out[[k]] <- list(seed = streams[[k]], starts = list(user = user))
    return(out)
  }
  needed <- K[K >= 2L]
  if (!length(needed)) options$kmeansStart <- options$wardStart <- FALSE
  sample <- if (options$kmeansStart || options$wardStart)
    startSample(nrow(coefs), attr(streams, "base"))
  rows <- if (is.null(sample)) coefs else coefs[sample, , drop = FALSE]
  z <- if (options$kmeansStart || options$wardStart) whitenCoefs(rows, basisProd)
  releaseTemporaries(z)
  ward <- if (options$wardStart)
    wardPartitions(z, needed, attr(streams, "base"), if (!is.null(sample)) seq_len(wardMaxCurves))
  sphered <- if (options$wardStart)
    wardPartitions(z, needed, attr(streams, "base"), if (!is.null(sample)) seq_len(wardMaxCurves),
                   sphered = TRUE)
  releaseTemporaries(z)
  points <- if (options$kmeansStart) kmeansPoints(z)
  for (k in K) {
    setGlobalSeed(streams[[k]])
    starts <- list()
    if (k >= 2L && options$kmeansStart)
      starts$kmeans <- kmeansPartition(z, k, points, threadsOf(options))
    if (k >= 2L && options$wardStart) starts$ward <- ward[[as.character(k)]]
    if (k >= 2L && options$wardStart) starts$wardSphered <- sphered[[as.character(k)]]
    out[[k]] <- list(seed = globalSeed(), starts = Filter(Negate(is.null), starts))
  }
  if (!is.null(sample)) {
    out <- extendStarts(coefs, rows, out, basisProd, threadsOf(options))
  } else {
    # the whitened copy of every curve goes before the fits
    rm(z, points)
    releaseTemporaries(coefs)
  }
  if (length(options$known)) for (k in K)
    out[[k]]$starts$knownMeans <- knownMeansStart(coefs, basisProd, options$known, k,
                                                  threadsOf(options))
  lapply(out, function(k) if (!is.null(k)) {
    k$starts <- lapply(Filter(Negate(is.null), k$starts), as.integer)
    k
  })
}

# With known labels (as checkKnown() gives them), the partition of every
# curve by the nearest mean of the known curves of each label, in the L2
# geometry of the functions, the known curves keeping their labels: the
# start the labels themselves suggest, beside those found without them.
# NULL unless every cluster 1..K has a known curve (a free cluster has no
# mean to start from) and the partition fills all K.
knownMeansStart <- function(coefs, basisProd, known, K, threads = 1L) {
  at <- which(known > 0L)
  if (!length(at) || any(tabulate(known[at], K) == 0L)) return(NULL)
  centres <- centreProducts(coefs[at, , drop = FALSE], known[at], K, whiteningFactor(basisProd))
  labels <- callNearestCentres(coefs, centres$products, centres$offsets, K, threads)[, 1L]
  labels[at] <- known[at]
  if (length(unique(labels)) < K) NULL else labels
}

# The rows the deterministic starts are found on, in the order drawn (NULL:
# all of them): the first wardMaxCurves of the draw are a random subset too,
# Ward's.
startSample <- function(n, stream) {
  if (n <= startSampleCurves) return(NULL)
  setGlobalSeed(stream)
  sample.int(n, startSampleCurves)
}

# The coordinates in which a start's groups were found, as a map of the
# coefficients: the whitening (whiteningFactor()) for k-means, the whitening
# then the leading principal axes for Ward's (attached to its labels).
startAxes <- function(labels, whitening) {
  axes <- attr(labels, "axes")
  if (is.null(axes)) whitening else whitening %*% axes
}

# The starts of every K (as callStarts() gives them) for every curve, from
# their labels of the sampled `rows`: each curve joins the nearest centre of
# the sample's groups, in the coordinates of the start (startAxes()), the
# first of equals; all starts in one compiled pass over the curves. A start
# left with an empty group is dropped.
extendStarts <- function(coefs, rows, byK, basisProd, threads) {
  entries <- do.call(rbind, lapply(seq_along(byK), function(k)
    if (length(byK[[k]]$starts)) data.frame(k = k, name = names(byK[[k]]$starts))))
  if (is.null(entries)) return(byK)
  whitening <- whiteningFactor(basisProd)
  centres <- lapply(seq_len(nrow(entries)), function(j) {
    labels <- byK[[entries$k[j]]]$starts[[entries$name[j]]]
    centreProducts(rows, labels, entries$k[j], startAxes(labels, whitening))
  })
  labels <- callNearestCentres(coefs, do.call(cbind, lapply(centres, `[[`, "products")),
                               unlist(lapply(centres, `[[`, "offsets")), entries$k, threads)
  for (j in seq_len(nrow(entries))) {
    assigned <- labels[, j]
    byK[[entries$k[j]]]$starts[entries$name[j]] <-
      list(if (all(tabulate(assigned, entries$k[j]) > 0)) assigned)
  }
  byK
}

# The centres of a partition of `rows` in the coordinates rows %*% map, as
# callNearestCentres() takes them: |x - c|^2 = |x|^2 - 2 x.c + |c|^2, so the
# nearest maximises x %*% products - offsets. Scaled so that the products
# are near 1 whatever the size of the curves.
centreProducts <- function(rows, labels, K, map) {
  scale <- nearOneFactor(rows)
  centres <- (rowsum(rows, labels) / tabulate(labels, K)) %*% map * scale
  list(products = map %*% t(centres) * (2 * scale), offsets = rowSums(centres^2))
}

# A k-means partition of the whitened coefficients, whose Euclidean distances
# are the L2 distances of the curves, with 10 starts of its own; NULL when
# k-means cannot split the curves into K groups. It is the partition of
# stats::kmeans(z, K, nstart = 10, iter.max = 50) from the same seed: the
# same draws of initial centres among the distinct rows (`points`, from
# kmeansPoints(), found once for all K), then Hartigan and Wong's algorithm
# in the compiled code, its starts on `threads` threads, with no copy of the
# curves.
kmeansPartition <- function(z, K, points = kmeansPoints(z), threads = 1L) {
  distinct <- points$distinct
  # stats::kmeans() stops with more centres than distinct rows
  if (nrow(distinct) < K) return(NULL)
  starts <- lapply(seq_len(10L), function(s)
    distinct[sample.int(nrow(distinct), K), , drop = FALSE])
  labels <- callKmeansEngine(points$x, starts, 50, threads)
  if (is.null(labels) || length(unique(labels)) < K) return(NULL)
  labels
}

# The rows k-means clusters and its candidate centres, the distinct rows in
# their order (those of unique()). Rows that differ have different sums with
# irrational weights, barring coincidences, so a check of those sums finds
# curves without duplicates at the cost of one pass; any equal sums leave the
# exact comparison to unique().
kmeansPoints <- function(z) {
  x <- z
  if (!is.double(x)) storage.mode(x) <- "double"
  key <- x[, 1L]
  weights <- 1 + seq_len(ncol(x)) / (ncol(x) + 1) * pi
  for (j in seq_len(ncol(x))[-1L]) key <- key + weights[j] * x[, j]
  distinct <- if (anyDuplicated(key)) unique(x) else x
  list(x = x, distinct = distinct)
}

# The scores of the curves on the leading principal components of their
# whitened coordinates, those holding `share` of the variance (at most
# `maxComponents`): the few directions where groups differ most, where
# Ward's sums of squares are not drowned by noise in the others. `sphered`
# divides every score by its standard deviation, so that groups apart along
# a component of little variance count as much as along the first: groups
# whose difference is small beside the variation they share are found there
# (as by a mixture's agglomerative start on standardised data).
leadingScores <- function(z, share = 0.99, maxComponents = 10L, sphered = FALSE) {
  # squares near 1 neither overflow nor underflow; Ward's tree does not
  # change with the scale
  z <- z * nearOneFactor(z)
  centre <- colMeans(z)
  e <- principalAxes(z, centre)
  values <- e$values
  if (!(sum(values) > 0)) return(NULL)
  q <- min(which(cumsum(values) / sum(values) >= share - 1e-12)[1L], maxComponents)
  v <- e$vectors[, seq_len(q), drop = FALSE]
  if (sphered) v <- v %*% diag(1 / sqrt(pmax(values[seq_len(q)], values[1L] * 1e-12)), q)
  scores <- z %*% v
  structure(sweep(scores, 2L, drop(centre %*% v)), axes = v)
}

# The eigenpairs of the covariance of the rows of z (centred at `centre`),
# the variances clipped at 0.
principalAxes <- function(z, centre = colMeans(z), only.values = FALSE) {
  n <- nrow(z)
  covariance <- (crossprod(z) - n * tcrossprod(centre)) / max(n - 1L, 1L)
  e <- eigen((covariance + t(covariance)) / 2, symmetric = TRUE, only.values = only.values)
  e$values <- pmax(e$values, 0)
  e
}

# Ward's partitions (ward.D2 on the leading scores, or on the sphered ones)
# for every K of `Ks`, from one tree. With more than wardMaxCurves curves the tree joins a subset, the
# rows `subset` or a draw from `stream` (the call's, so that it does not
# depend on the K fitted), and every other curve joins the nearest centre of
# the subset's groups. The labels carry the leading axes as attribute "axes".
wardPartitions <- function(z, Ks, stream, subset = NULL, sphered = FALSE) {
  scores <- leadingScores(z, sphered = sphered)
  if (is.null(scores)) return(list())
  n <- nrow(scores)
  if (is.null(subset)) subset <- seq_len(n)
  if (length(subset) > wardMaxCurves) {
    setGlobalSeed(stream)
    subset <- sort(sample.int(n, wardMaxCurves))
  }
  tree <- stats::hclust(stats::dist(scores[subset, , drop = FALSE]), method = "ward.D2")
  out <- lapply(Ks, function(k) {
    if (k > length(subset)) return(NULL)
    labels <- stats::cutree(tree, k)
    if (length(subset) < n) labels <- nearestCentre(scores, subset, labels, k)
    if (length(unique(labels)) < k) return(NULL)
    structure(as.integer(labels), axes = attr(scores, "axes"))
  })
  names(out) <- as.character(Ks)
  out
}

# Labels of all curves: the subset's own, the others' nearest subset centre.
nearestCentre <- function(scores, subset, labels, K) {
  centres <- rowsum(scores[subset, , drop = FALSE], labels) / tabulate(labels, K)
  # |x - c|^2 up to |x|^2, which does not change the nearest centre
  distance <- -2 * scores %*% t(centres) + rep(rowSums(centres^2), each = nrow(scores))
  all <- max.col(-distance, ties.method = "first")
  all[subset] <- labels
  all
}

oneHot <- function(labels, K) {
  tik <- matrix(0, length(labels), K)
  tik[cbind(seq_along(labels), labels)] <- 1
  tik
}

# The user's start: a partition (labels 1..K, every label used; a factor of
# K levels) or an n x K matrix of posterior probabilities, for one K. The
# result is the start as the engine takes it, an n x K matrix whose rows
# sum to 1.
checkStart <- function(start, K, n) {
  if (length(K) != 1L)
    argError("'start' is the start of one K: give a single value of 'K', not %d",
             length(K))
  if (is.data.frame(start)) start <- as.matrix(start)
  if (is.matrix(start) && ncol(start) > 1L) return(checkStartMatrix(start, K, n))
  if (is.factor(start)) {
    if (nlevels(start) != K)
      argError("'start' as a factor must have K = %d levels, not %d", K, nlevels(start))
    start <- as.integer(start)
  }
  if (!isWhole(start) || length(start) != n)
    argError(paste("'start' must be a partition (one label from 1 to K = %d per curve,",
                   "%d curves) or an n x K matrix of posterior probabilities"), K, n)
  if (any(start < 1 | start > K))
    argError("'start' must hold labels from 1 to K = %d; it holds %s", K,
             paste(sort(unique(start[start < 1 | start > K])), collapse = ", "))
  missing <- setdiff(seq_len(K), start)
  if (length(missing))
    argError("'start' leaves cluster%s %s empty: every label from 1 to K = %d must be used",
             if (length(missing) > 1L) "s" else "", paste(missing, collapse = ", "), K)
  oneHot(as.integer(start), K)
}

checkStartMatrix <- function(start, K, n) {
  if (!is.numeric(start) || nrow(start) != n || ncol(start) != K)
    argError("'start' as a matrix must be %d x %d (one row per curve, one column per cluster), not %s",
             n, K, paste(dim(start), collapse = " x "))
  if (!all(is.finite(start)) || any(start < 0))
    argError("'start' must hold non-negative finite probabilities")
  total <- rowSums(start)
  if (any(total <= 0))
    argError("'start' gives curve %d no probability of any cluster", which(total <= 0)[1L])
  if (any(colSums(start) <= 0))
    argError("'start' gives cluster %d no curve", which(colSums(start) <= 0)[1L])
  dimnames(start) <- NULL
  start / total
}
