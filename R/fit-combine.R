# combine(): clusters made of several mixture components, the hierarchy of
# entropy merges of a fit's components, the rule that chooses how far to
# merge, and the accessors of the merged partitions.

#' Merged clusterings of a fit's components
#'
#' `combine()` returns an object of class `CorvalaneCombination`, the
#' hierarchy of clusterings obtained by merging the K components of a fit
#' two at a time, from K clusters down to 1. See [combine()].
#'
#' @slot fit the [CorvalaneFit][CorvalaneFit-class] whose components are
#'   merged (its chosen fit is the one of K components).
#' @slot K the number of components.
#' @slot chosen the number of clusters the rule chose (K when it merges
#'   nothing).
#' @slot entropy the entropy of the merged posteriors with k = 1, ..., K
#'   clusters (in nats).
#' @slot groups K x K integer matrix: row j, column k is the merged cluster
#'   that component j belongs to when there are k clusters.
#' @slot labels n x K integer matrix: column k holds the cluster of largest
#'   merged posterior of every curve among k clusters.
#' @slot merges data frame with one row per merge, from K clusters down to
#'   1; see the section Value of [combine()].
#' @slot threshold,ratio the rule's parameters, as given to [combine()].
#' @slot separation for m = 1, ..., K - 2 merges, the smallest overlap of
#'   the first m merges divided by the largest overlap of the later ones.
#' @slot elbow the two-segment least-squares fit of the entropy against the
#'   cumulative number of merged curves: `clusters`, the number of clusters
#'   at its change point (`NA` with fewer than 3 points), `x` and `y`, the
#'   points, and `lines`, a 2 x 2 matrix of intercepts and slopes (one row
#'   per segment).
#'
#' @section Methods:
#' * `show(object)` or printing: the components, the chosen number of
#'   clusters and the merges.
#' * `plot(x, type)`: see [plot,CorvalaneCombination,missing-method].
#' * [clusters()] and [posterior()] with `K` the number of merged clusters;
#'   [predict()][predict.CorvalaneCombination()].
#' @examples
#' set.seed(1)
#' x <- seq(0, 1, length.out = 40)
#' values <- rbind(t(replicate(80, exp(-((x - 0.5 - rnorm(1, 0, 0.06)) / 0.15)^2))),
#'                 t(replicate(40, rnorm(1, 1, 0.2) * (x - 0.5)))) +
#'   rnorm(120 * 40, sd = 0.15)
#' merged <- combine(corvalane(values, K = 4, argvals = x, nbasis = 15, nbInit = 5))
#' merged@chosen
#' merged@groups
#' table(clusters(merged, K = 3))
#' round(head(posterior(merged, K = 2)), 3)
#' @name CorvalaneCombination-class
#' @aliases CorvalaneCombination
#' @exportClass CorvalaneCombination
setClass("CorvalaneCombination", slots = c(
  fit = "CorvalaneFit", K = "integer", chosen = "integer", entropy = "numeric",
  groups = "matrix", labels = "matrix", merges = "data.frame", threshold = "numeric",
  ratio = "numeric", separation = "numeric", elbow = "list"))

#' Clusters made of several mixture components
#'
#' A class that is not Gaussian (curves with random shifts, phases or onsets)
#' is often described by several components of a mixture. `combine()` merges
#' the K components of a fit two at a time into clusters, following Baudry,
#' Raftery, Celeux, Lo and Gottardo (2010): at each step it merges the two
#' clusters whose merging lowers most the entropy
#' \deqn{E = -\sum_i \sum_k t_{ik} \log t_{ik}}{E = - sum_i sum_k t_ik log t_ik}
#' of the posterior probabilities, the posterior of a merged cluster being the
#' sum of those of its parts. This gives a clustering for every number of
#' clusters from K down to 1, and a rule chooses one of them.
#'
#' @section The rule:
#' Merging clusters a and b lowers the entropy by
#' \eqn{\sum_i [(t_{ia} + t_{ib}) \log(t_{ia} + t_{ib}) - t_{ia} \log t_{ia} -
#' t_{ib} \log t_{ib}]}{sum_i (t_ia + t_ib) log(t_ia + t_ib) - t_ia log t_ia -
#' t_ib log t_ib}; for a curve shared half and half by the two clusters that
#' is \eqn{\log 2}{log 2}, for a curve that belongs clearly to one of them
#' about 0. The *overlap* of a merge is this decrease divided by
#' \eqn{\log 2}{log 2} times the number of curves in the merged cluster: 1
#' when all its curves were split half and half between the two clusters, 0
#' when none was shared. It is the slope of the entropy plotted against the
#' cumulative number of merged curves (in units of \eqn{\log 2}{log 2}),
#' the plot on which the paper looks for an elbow.
#'
#' Write \eqn{o_1, \dots, o_{K-1}}{o_1, ..., o_(K-1)} for the overlaps of the
#' merges in their order. Merging the first m of them (m from 1 to K - 2)
#' is *supported* when
#' * every one of them is an overlap: \eqn{\min(o_1..o_m) \ge}{min(o_1..o_m) >=}
#'   `threshold`, and
#' * they stand clearly above the later merges:
#'   \eqn{\min(o_1..o_m) \ge}{min(o_1..o_m) >=} `ratio` \eqn{\times}{x}
#'   \eqn{\max(o_{m+1}..o_{K-1})}{max(o_(m+1)..o_(K-1))}, the *separation*
#'   of m (infinite when the later overlaps are all 0).
#'
#' The rule takes the smallest supported m and chooses K - m clusters; when
#' none is supported it merges nothing and keeps the K components. So it
#' merges up to the first clear elbow of the entropy plot: a steep part, in
#' which the merged components share many curves, followed by one at least
#' `ratio` times flatter. Well-separated clusters share no curves, every
#' overlap is near 0 and nothing is merged; clusters that all overlap alike
#' (no elbow) are not merged either. The rule never merges down to one
#' cluster, since the last merge has no later one to be compared with (the
#' fit of K = 1 answers that question), and so with K = 2 it keeps 2.
#'
#' The defaults, `threshold = 0.05` and `ratio = 3`, were chosen among
#' 0.02 to 0.1 and 2 or 3 on the package's benchmark sets as those that
#' merged where the classes gain and made no partition worse (with
#' `ratio = 2` one partition got worse). An overlap of 0.05 is, for instance, 5% of the merged curves
#' split half and half and the rest clearly in one of the two clusters.
#'
#' The paper's own rule, a two-segment piecewise-linear least-squares fit of
#' the entropy against the cumulative number of merged curves with the
#' change point as the choice, always finds a change point, also where the
#' entropy is flat at 0; its choice is kept in the slot `elbow` and drawn by
#' [plot()][plot,CorvalaneCombination,missing-method], for comparison.
#'
#' @param fit a [CorvalaneFit][CorvalaneFit-class].
#' @param K `NULL` to merge the components of the chosen fit, or one of the
#'   values of K fitted (see [selectK()]).
#' @param threshold the smallest overlap of a merge that the rule accepts,
#'   between 0 and 1 (see the section The rule).
#' @param ratio how many times the overlaps of the merges the rule accepts
#'   must exceed those of the later merges, at least 1.
#' @param ... nothing: an argument not listed here is an error.
#' @return A [CorvalaneCombination][CorvalaneCombination-class]. Its slot
#'   `merges` has one row per merge, in order, with the columns
#'   * `from`, `to`: the numbers of clusters before and after it.
#'   * `first`, `second`: the two clusters merged, as numbered among `from`
#'     clusters; the merged cluster takes the number `first`, and the
#'     clusters after `second` move down by one, so that clusters are always
#'     numbered in the order of their smallest component.
#'   * `components`: the components of the two clusters, as `"1+4 | 3"`.
#'   * `entropy`: the entropy after the merge; `decrease`: how much lower it
#'     is than before.
#'   * `curves`: the number of curves in the merged cluster (by largest
#'     posterior) and `cumulative`, their running sum, the x axis of the
#'     paper's plot; `moved`: those of them that were in a third cluster
#'     before.
#'   * `overlap`: `decrease / (log(2) * curves)`, see the section The rule.
#'
#'   Use [clusters()] and [posterior()] with `K` the number of merged
#'   clusters for the merged partitions, [predict()] for new curves.
#' @references Baudry, J.-P., Raftery, A. E., Celeux, G., Lo, K. and
#'   Gottardo, R. (2010). Combining mixture components for clustering.
#'   *Journal of Computational and Graphical Statistics*, 19(2), 332-353.
#' @examples
#' # one class that varies along cos(pi t) with two overlapping modes, beside
#' # a class far away: mixtures of isotropic clusters (dimension 0) describe
#' # the first class by two components that share curves
#' set.seed(2)
#' x <- seq(0, 1, length.out = 30)
#' xi <- c(rnorm(50, -1, 0.7), rnorm(50, 1, 0.7))
#' values <- rbind(outer(xi, cos(pi * x)) + rep(sin(2 * pi * x), each = 100),
#'                 matrix(3, 60, 30) + outer(rnorm(60, 0, 0.3), x)) +
#'   rnorm(160 * 30, sd = 0.1)
#' fit <- corvalane(values, K = 3, argvals = x, nbasis = 10, nbInit = 5,
#'                  fixedDimension = 0)
#' merged <- combine(fit)
#' merged
#' classes <- rep(c("two modes", "level"), c(100, 60))
#' table(clusters(fit), classes)
#' table(clusters(merged), classes)
#' plot(merged)
#' @export
combine <- function(fit, K = NULL, threshold = 0.05, ratio = 3, ...) {
  refuseDots(..., call = "combine()", formals = c("fit", "K", "threshold", "ratio"))
  if (!methods::is(fit, "CorvalaneFit"))
    argError("'fit' must be a CorvalaneFit, the result of corvalane(), not an object of class %s",
             class(fit)[1L])
  checkFitSlots(fit)
  threshold <- checkNumber(threshold, "threshold", 0, 1)
  ratio <- checkNumber(ratio, "ratio", 1)
  fit <- fitOfK(fit, K)
  h <- entropyHierarchy(fit@tik)
  merges <- h$merges
  merges$cumulative <- cumsum(merges$curves)
  merges$overlap <- ifelse(merges$curves > 0, merges$decrease / (log(2) * merges$curves), 0)
  merges$overlap <- pmax(merges$overlap, 0)
  rule <- sharpMerges(merges$overlap, threshold, ratio)
  nbComponents <- ncol(fit@tik)
  methods::new("CorvalaneCombination", fit = fit, K = nbComponents,
               chosen = nbComponents - rule$merges, entropy = h$entropy,
               groups = h$groups, labels = h$labels, merges = merges,
               threshold = threshold, ratio = ratio, separation = rule$separation,
               elbow = entropyElbow(h$entropy, merges$cumulative))
}

# The number of leading merges the rule accepts (see combine()'s help) and
# the separation of every candidate number.
sharpMerges <- function(overlap, threshold, ratio) {
  nb <- length(overlap)
  candidates <- seq_len(max(nb - 1L, 0L))
  separation <- vapply(candidates, function(m) {
    low <- min(overlap[seq_len(m)])
    high <- max(overlap[-seq_len(m)])
    if (high > 0) low / high else if (low > 0) Inf else 0
  }, numeric(1))
  lowest <- vapply(candidates, function(m) min(overlap[seq_len(m)]), numeric(1))
  supported <- lowest >= threshold & separation >= ratio
  merges <- if (any(supported)) candidates[supported][1L] else 0L
  list(merges = as.integer(merges), separation = separation)
}

# The paper's elbow: two least-squares lines, before and after a change
# point shared by both, of the entropy against the cumulative number of
# merged curves (from K clusters at 0 down to 1); the change point is the
# interior point of least total squared residual.
entropyElbow <- function(entropy, cumulative) {
  K <- length(entropy)
  x <- c(0, cumulative)
  y <- rev(entropy)
  if (K < 3L) return(list(clusters = NA_integer_, x = x, y = y, lines = NULL))
  line <- function(i) {
    if (length(unique(x[i])) < 2L) return(c(mean(y[i]), 0))
    stats::coef(stats::lm.fit(cbind(1, x[i]), y[i]))
  }
  best <- NULL
  for (c in 2:(K - 1L)) {
    first <- line(1:c)
    second <- line(c:K)
    rss <- sum((y[1:c] - first[1L] - first[2L] * x[1:c])^2) +
      sum((y[c:K] - second[1L] - second[2L] * x[c:K])^2)
    if (is.null(best) || rss < best$rss - 1e-12 * max(1, best$rss))
      best <- list(c = c, rss = rss, lines = rbind(first, second))
  }
  dimnames(best$lines) <- list(c("before", "after"), c("intercept", "slope"))
  list(clusters = as.integer(K - best$c + 1L), x = x, y = y, lines = best$lines)
}

# The number of merged clusters asked for, the chosen one for NULL.
mergedK <- function(object, K) {
  if (is.null(K)) return(object@chosen)
  checkInteger(K, "K", 1L, object@K)
}

#' @rdname CorvalaneCombination-class
#' @param K the number of merged clusters, from 1 to the number of
#'   components; `NULL` for the number the rule chose.
#' @param ... nothing: an argument not listed here is an error.
#' @return `clusters()`: the merged cluster (1 to K) of every curve, by
#'   largest merged posterior, among K merged clusters.
setMethod("clusters", "CorvalaneCombination", function(object, K = NULL, ...) {
  refuseDots(..., call = "clusters()", formals = c("object", "K"))
  labels <- object@labels[, mergedK(object, K)]
  names(labels) <- rownames(object@fit@data$coefs)
  labels
})

#' @rdname CorvalaneCombination-class
#' @return `posterior()`: the n x K matrix of merged posterior
#'   probabilities, the sums of the fit's columns of each merged cluster.
setMethod("posterior", "CorvalaneCombination", function(object, K = NULL, ...) {
  refuseDots(..., call = "posterior()", formals = c("object", "K"))
  K <- mergedK(object, K)
  z <- mergedPosterior(object@fit@tik, object@groups[, K], K)
  dimnames(z) <- list(rownames(object@fit@data$coefs), seq_len(K))
  z
})

#' Cluster new curves with a merged clustering
#'
#' Scores new curves with [predict()][predict.CorvalaneFit()] on the
#' components of the fit, then sums the posterior probabilities of the
#' components of each merged cluster.
#'
#' @param object a [CorvalaneCombination][CorvalaneCombination-class] of a
#'   fit made with the projection scoring.
#' @param newdata,argvals,nbasis the new curves, as for
#'   [predict()][predict.CorvalaneFit()].
#' @param K the number of merged clusters, by default the chosen one.
#' @param ... nothing: an argument not listed here is an error.
#' @return A list with `z`, the n x K matrix of merged posterior
#'   probabilities, `classification`, the merged cluster of largest
#'   posterior, `uncertainty`, one minus that posterior, and `loglik`, the
#'   log of each curve's mixture density (which merging leaves unchanged).
#' @examples
#' set.seed(1)
#' x <- seq(0, 1, length.out = 40)
#' curves <- function(n) rbind(
#'   t(replicate(2 * n, exp(-((x - 0.5 - rnorm(1, 0, 0.06)) / 0.15)^2))),
#'   t(replicate(n, rnorm(1, 1, 0.2) * (x - 0.5)))) + rnorm(3 * n * 40, sd = 0.15)
#' fit <- corvalane(curves(40), K = 4, argvals = x, nbasis = 15, nbInit = 5)
#' merged <- combine(fit)
#' new <- predict(merged, curves(10))
#' table(new$classification, rep(c("bump", "line"), c(20, 10)))
#' @export
predict.CorvalaneCombination <- function(object, newdata = NULL, argvals = NULL,
                                         nbasis = NULL, K = NULL, ...) {
  refuseDots(..., call = "predict()",
             formals = c("object", "newdata", "argvals", "nbasis", "K"))
  K <- mergedK(object, K)
  p <- predict.CorvalaneFit(object@fit, newdata = newdata, argvals = argvals, nbasis = nbasis)
  z <- mergedPosterior(p$z, object@groups[, K], K)
  dimnames(z) <- list(rownames(p$z), seq_len(K))
  cls <- mapLabels(z)
  names(cls) <- rownames(p$z)
  list(z = z, classification = cls,
       uncertainty = 1 - z[cbind(seq_along(cls), cls)], loglik = p$loglik)
}

#' @rdname CorvalaneCombination-class
#' @param object a `CorvalaneCombination`.
#' @export
setMethod("show", "CorvalaneCombination", function(object) {
  K <- object@K
  m <- object@merges
  if (K == 1L) {
    cat(sprintf("A fit of one component (%d curves): nothing to merge\n", nrow(object@labels)))
    return(invisible(object))
  }
  cat(sprintf("Merged clusterings of the %d components of a fit of %d curves\n",
              K, nrow(object@labels)))
  cat(sprintf("Chosen: %s (overlap threshold %g, ratio %g)\n",
              if (object@chosen == K) sprintf("%d clusters, nothing merged", K)
              else sprintf("%d clusters, %d merge%s", object@chosen, K - object@chosen,
                           if (K - object@chosen > 1L) "s" else ""),
              object@threshold, object@ratio))
  if (nrow(m) == 0L) return(invisible(object))
  elbow <- object@elbow$clusters
  cat(sprintf("Entropy with %d components: %.4g\n", K, object@entropy[K]))
  shown <- data.frame(" " = ifelse(m$to >= object@chosen, "*", ""),
                      clusters = sprintf("%d -> %d", m$from, m$to),
                      merged = m$components, entropy = entropyText(m$entropy, object@entropy),
                      decrease = entropyText(m$decrease, object@entropy), curves = m$curves,
                      overlap = round(m$overlap, 3), check.names = FALSE)
  shown$merged <- format(shown$merged)
  names(shown)[3L] <- format("merged", width = max(nchar(shown$merged)))
  print(shown, row.names = FALSE)
  cat("* merges the rule made; overlap: entropy decrease per merged curve / log 2\n")
  if (!is.na(elbow))
    cat(sprintf("The two-segment elbow of the entropy would choose %d clusters.\n", elbow))
  invisible(object)
})

# Entropies with the decimals that give the largest one four significant
# digits, so that the column lines up and rounding errors print as 0.
entropyText <- function(x, entropy) {
  top <- max(abs(entropy))
  digits <- if (top > 0) max(0L, 3L - floor(log10(top))) else 0L
  formatC(round(x, digits) + 0, format = "f", digits = digits)
}
