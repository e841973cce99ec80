# Plots of merged clusterings: the entropy plots, the overlaps of the merges
# and the curves coloured by merged cluster.

#' Plot merged clusterings
#'
#' @param x a [CorvalaneCombination][CorvalaneCombination-class].
#' @param y missing, or the type of plot given in second place.
#' @param type what to draw:
#'   * `"entropy"`: two panels. Left, the entropy of the merged posteriors
#'     against the number of clusters. Right, the entropy against the
#'     cumulative number of merged curves, from the K components at 0 to
#'     one cluster, with the paper's two-segment least-squares fit (dashed,
#'     its change point circled). In both the number of clusters the rule
#'     chose is marked by a filled point.
#'   * `"overlap"`: the overlap of every merge (see [combine()]) as bars,
#'     the merges the rule made filled, the threshold as a dotted line.
#'   * `"curves"`: the curves coloured by their merged cluster among `K`,
#'     with the mean curve of each component in thick lines of its cluster's
#'     colour, and a legend of the clusters, their components and sizes.
#' @param K for `type = "curves"`, the number of merged clusters, by default
#'   the chosen one.
#' @param col colours of the merged clusters (recycled).
#' @param ... graphical parameters passed to the plotting function, for
#'   example `main`, `xlab` or `ylab` (with `"entropy"` one value per panel
#'   or one for both).
#' @return `x`, invisibly.
#' @examples
#' set.seed(1)
#' x <- seq(0, 1, length.out = 40)
#' values <- rbind(t(replicate(80, exp(-((x - 0.5 - rnorm(1, 0, 0.06)) / 0.15)^2))),
#'                 t(replicate(40, rnorm(1, 1, 0.2) * (x - 0.5)))) +
#'   rnorm(120 * 40, sd = 0.15)
#' merged <- combine(corvalane(values, K = 4, argvals = x, nbasis = 15, nbInit = 5))
#' plot(merged)
#' plot(merged, "overlap")
#' plot(merged, "curves", K = 2)
#' @export
setMethod("plot", signature(x = "CorvalaneCombination", y = "missing"),
  function(x, y, type = c("entropy", "overlap", "curves"), K = NULL, col = NULL, ...) {
    plotCombination(x, type, K, col, ...)
  })

#' @rdname plot-CorvalaneCombination-missing-method
setMethod("plot", signature(x = "CorvalaneCombination", y = "character"),
  function(x, y, K = NULL, col = NULL, ...) {
    if ("type" %in% names(list(...)))
      argError("give the type of plot once: plot(merged, \"%s\") or plot(merged, type = \"%s\")",
               y[1L], y[1L])
    plotCombination(x, y, K, col, ...)
  })

plotCombination <- function(x, type, K, col, ...) {
  type <- checkChoice(type, c("entropy", "overlap", "curves"), "type")
  dots <- list(...)
  switch(type,
    entropy = plotEntropy(x, dots),
    overlap = plotOverlap(x, dots),
    curves = plotMergedCurves(x, mergedK(x, K), col, dots))
  invisible(x)
}

chosenColour <- "firebrick"

plotEntropy <- function(x, dots) {
  K <- x@K
  old <- graphics::par(c("mfrow", "mar"))
  on.exit(graphics::par(old))
  graphics::par(mfrow = c(1L, 2L))
  ks <- seq_len(K)
  ylim <- entropyLimits(x@entropy)
  callWith(graphics::plot, list(
    x = ks, y = x@entropy, type = "b", pch = 19, xaxt = "n", ylim = ylim,
    xlab = "number of clusters", ylab = "entropy",
    main = "Entropy of the merged posteriors"), panelDots(dots, 1L, 2L))
  graphics::axis(1, at = ks)
  graphics::points(x@chosen, x@entropy[x@chosen], pch = 19, cex = 1.8, col = chosenColour)
  e <- x@elbow
  callWith(graphics::plot, list(
    x = e$x, y = e$y, type = "b", pch = 19, ylim = ylim,
    xlab = "cumulative number of merged curves", ylab = "entropy",
    main = "Entropy against merged curves"), panelDots(dots, 2L, 2L))
  if (!is.null(e$lines)) {
    c <- K - e$clusters + 1L
    first <- e$x[1:c]
    second <- e$x[c:K]
    graphics::lines(first, e$lines[1L, 1L] + e$lines[1L, 2L] * first, lty = 2, col = "grey40")
    graphics::lines(second, e$lines[2L, 1L] + e$lines[2L, 2L] * second, lty = 2, col = "grey40")
    graphics::points(e$x[c], e$y[c], cex = 2.4, lwd = 1.5, col = "grey40")
  }
  at <- K - x@chosen + 1L
  graphics::points(e$x[at], e$y[at], pch = 19, cex = 1.8, col = chosenColour)
  # the number of clusters at the upper right of each point: the entropy
  # only falls from left to right, so that corner is free of the curve
  graphics::text(e$x, e$y, labels = rev(ks), adj = c(-0.5, -0.5), cex = 0.8, col = "grey30",
                 xpd = NA)
  elbow <- !is.null(e$lines)
  key <- list(legend = sprintf("chosen: %d clusters", x@chosen), pch = 19, col = chosenColour,
              pt.cex = 1.5)
  if (elbow)
    key <- list(legend = c(key$legend, sprintf("two-segment fit: %d", e$clusters)),
                pch = c(19, 1), lty = c(NA, 2), col = c(chosenColour, "grey40"), pt.cex = c(1.5, 2))
  do.call(graphics::legend, c(list("topright", bty = "n", cex = 0.8), key))
}

# Room above the largest entropy for the labels and the legend; a flat
# entropy (all 0) gets a unit range rather than R's default of +-4%.
entropyLimits <- function(entropy) {
  top <- max(entropy)
  if (!(top > 0)) top <- 1
  c(0, 1.12 * top)
}

plotOverlap <- function(x, dots) {
  m <- x@merges
  if (nrow(m) == 0L) {
    graphics::plot.new()
    graphics::title(main = "No merge: the fit has one component")
    return(invisible())
  }
  made <- m$to >= x@chosen
  top <- max(m$overlap, x@threshold) * 1.25
  names <- sprintf("%d>%d", m$from, m$to)
  mids <- callWith(graphics::barplot, list(
    height = m$overlap, names.arg = names, ylim = c(0, top),
    col = ifelse(made, chosenColour, "grey85"), border = "grey30",
    xlab = "merge (clusters before > after)", ylab = "overlap (entropy decrease / curve / log 2)",
    main = "Overlap of each merge"), dots)
  graphics::abline(h = x@threshold, lty = 3)
  graphics::text(mids, m$overlap, sprintf("%.3f", m$overlap), pos = 3, cex = 0.75, xpd = NA)
  graphics::mtext(sprintf("threshold %g (dotted), ratio %g; filled: merges the rule made",
                          x@threshold, x@ratio), side = 3, line = 0.2, cex = 0.75)
}

plotMergedCurves <- function(x, K, col, dots) {
  fit <- x@fit
  data <- fit@data
  group <- x@groups[, K]
  cls <- x@labels[, K]
  col <- if (is.null(col)) clusterColours(K) else rep_len(col, K)
  means <- clusterMeans(fit)
  parts <- vapply(seq_len(K), function(k) paste(which(group == k), collapse = "+"), "")
  plural <- ifelse(grepl("+", parts, fixed = TRUE), "s", "")
  labels <- sprintf("%d: component%s %s (%d curves)", seq_len(K), plural, parts,
                    tabulate(cls, nbins = K))
  blocks <- data$blocks
  nblocks <- length(blocks)
  old <- panelLayout(nblocks, labels)
  on.exit(graphics::par(old))
  for (i in seq_len(nblocks)) {
    blk <- blocks[[i]]
    grid <- blockGrid(blk)
    cols <- blk$columns
    axes <- panelLabels(blk, nblocks)
    if (is.null(grid)) {
      grid <- seq_along(cols)
      values <- data$coefs[, cols, drop = FALSE]
      centres <- means[, cols, drop = FALSE]
      axes$xlab <- "coefficient"
    } else {
      values <- evalBlock(blk, data$coefs[, cols, drop = FALSE], grid)
      centres <- evalBlock(blk, means[, cols, drop = FALSE], grid)
    }
    main <- if (nblocks > 1L) blk$name else
      sprintf("%d clusters from %d components", K, x@K)
    callWith(graphics::matplot, list(
      x = grid, y = t(values), type = "l", lty = 1, lwd = 1,
      col = grDevices::adjustcolor(col[cls], alpha.f = 0.4),
      xlab = axes$xlab, ylab = axes$ylab, main = main),
      panelDots(dots, i, nblocks))
    graphics::matlines(grid, t(centres), lty = 1, lwd = 6, col = "white")
    graphics::matlines(grid, t(centres), lty = 1, lwd = 3, col = col[group])
    if (i == 1L) marginLegend(lwd = 3, col = col, legend = labels)
  }
}
