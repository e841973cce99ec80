# Plots of a functional clustering.

clusterColours <- function(K) grDevices::hcl.colors(max(K, 2L), "Dark 3")[seq_len(K)]

# Graphical parameters from `...` override the defaults of a plot.
callWith <- function(fun, defaults, dots) {
  if (length(dots) > 0L) {
    if (is.null(names(dots)) || any(!nzchar(names(dots))))
      argError("graphical parameters in '...' must be named")
    defaults[names(dots)] <- dots
  }
  do.call(fun, defaults)
}

# The titles and axis labels of panel i of n (one per functional variable):
# a single label serves every panel, or there is one per panel.
panelDots <- function(dots, i, n) {
  for (key in intersect(c("main", "xlab", "ylab"), names(dots))) {
    value <- dots[[key]]
    if (length(value) == n) dots[[key]] <- value[[i]]
    else if (length(value) != 1L)
      argError("'%s' must be one label, or one per functional variable (%d); it has %d",
               key, n, length(value))
  }
  dots
}

# One panel per functional variable, with room on the right for a legend of
# `labels`; returns the graphical parameters to restore.
panelLayout <- function(nblocks, labels) {
  old <- graphics::par(c("mfrow", "mar"))
  if (nblocks > 1L) graphics::par(mfrow = grDevices::n2mfrow(nblocks))
  mar <- graphics::par("mar")
  graphics::par(mar = c(mar[1:3], max(mar[4L], legendMargin(labels))))
  old
}

# Room in the right margin for a legend of `labels`, in lines of text, so
# that the legend sits beside the data instead of over them.
legendMargin <- function(labels) {
  # the line sample and the gaps around it take about five character widths
  inches <- max(graphics::strwidth(labels, units = "inches")) +
    5 * graphics::par("cin")[1L]
  inches / graphics::par("csi") + 1.5
}

# A legend in the right margin of the current panel, level with its top.
marginLegend <- function(...) {
  graphics::legend("topleft", inset = c(1.02, 0), xpd = NA, bty = "n", ...)
}

#' Plot a functional clustering
#'
#' @param x a [CorvalaneFit][CorvalaneFit-class].
#' @param y missing, or the type of plot given in second place:
#'   `plot(fit, "criteria")` is `plot(fit, type = "criteria")`.
#' @param type what to draw:
#'   * `"curves"`: the curves coloured by cluster, with the cluster means
#'     (the fitted means; posterior-weighted means of the curves for the
#'     eigenvector scoring) in thick lines, for the projection scoring a
#'     band of plus and minus two pointwise standard deviations of each
#'     cluster's fitted covariance around its mean (a tinted band for up to
#'     two clusters, its outline alone for more, so that the bands stay
#'     apart), and a legend
#'     of the clusters and their sizes beside the plot; one panel per
#'     functional variable, its axes named from the `fd` object's names when
#'     it had them. Curves without a known basis are drawn as their
#'     coefficient profiles. See `bands` and `panels`.
#'   * `"scores"`: the curves as points in the plane of the first two
#'     principal components of all curves (an unweighted [mfpca()] in the
#'     inner product of the fit), coloured by cluster, with each cluster's
#'     95 % ellipse: the ellipse of its fitted Gaussian projected on the
#'     plane (its mean, marked by a cross, and its covariance; for the eigenvector scoring, which
#'     fits no covariance, the posterior-weighted mean and covariance of the
#'     scores). The less certain a curve's cluster, the larger its point,
#'     from one minus its largest posterior probability (as in mclust's
#'     classification and uncertainty plots); the `nbLabels` most uncertain
#'     curves are named.
#'   * `"harmonics"`: one panel per cluster (and per functional variable),
#'     the cluster's mean curve in black and, for each of its first four
#'     principal functions, the mean plus (solid) and minus (dashed) twice
#'     the standard deviation of the curves' scores along it. Needs the
#'     projection scoring.
#'   * `"criteria"`: AIC, BIC and ICL against K, or, when several model
#'     forms were fitted, the criterion of the fit for each form against K,
#'     one line per form; the chosen K (and fit) is marked, and the legend
#'     sits beside the plot.
#'   * `"loglik"`: the log-likelihood after each iteration of the main run;
#'     the state kept (the largest, or of largest BIC with the default
#'     dimension rule, see `dimension` in [corvalane()]) is marked, and a
#'     line above the plot says how the run stopped. The main run starts from
#'     the best of the short runs of the starts, so it often converges in a
#'     few iterations; the paths of the starts are not kept in the fit, and
#'     are not drawn. A path flat to seven digits is drawn flat.
#'   * `"uncertainty"`: for every curve, one minus its largest posterior
#'     probability, sorted, coloured by cluster, with a legend of the
#'     clusters; the `nbLabels` most uncertain curves are named (by the row
#'     names of the data, else by their numbers). Values near 0 are clear
#'     assignments; near 1 - 1/K the curve could belong to any cluster.
#' @param col colours of the clusters (recycled), by default a palette of K
#'   colours.
#' @param bands `"curves"` only: `FALSE` leaves out the bands of plus and
#'   minus two standard deviations.
#' @param panels `"curves"` only: `TRUE` draws one panel per cluster (and
#'   per functional variable), the cluster's curves in its colour over the
#'   other curves in grey, all panels of a variable on the same scale.
#' @param nbLabels `"uncertainty"` and `"scores"` only: the number of most
#'   uncertain curves to name; only curves of uncertainty above 0.01 are
#'   named, and 0 names none.
#' @param ... graphical parameters passed to the plotting function, for
#'   example `main`, `xlab`, `ylab` or `lwd`. With several functional
#'   variables, `main`, `xlab` and `ylab` take one label for all panels or
#'   one per variable.
#' @return `x`, invisibly.
#' @examples
#' set.seed(1)
#' fit <- corvalane(berkeleyGrowth$height, K = 1:3, argvals = berkeleyGrowth$age,
#'                  nbasis = 12, nbInit = 5)
#' plot(fit)
#' plot(fit, "curves", panels = TRUE, bands = FALSE)
#' plot(fit, "scores")
#' plot(fit, "harmonics")
#' plot(fit, type = "criteria")
#' plot(fit, type = "loglik")
#' plot(fit, "uncertainty", nbLabels = 3)
#' @export
setMethod("plot", signature(x = "CorvalaneFit", y = "missing"),
  function(x, y, type = c("curves", "criteria", "loglik", "uncertainty", "scores", "harmonics"),
           col = NULL, bands = TRUE, panels = FALSE, nbLabels = 5, ...) {
    given <- c(bands = !missing(bands), panels = !missing(panels), nbLabels = !missing(nbLabels))
    plotFit(x, type, col, plotOptions(type, given, bands, panels, nbLabels), ...)
  })

#' @rdname plot-CorvalaneFit-missing-method
setMethod("plot", signature(x = "CorvalaneFit", y = "character"),
  function(x, y, col = NULL, bands = TRUE, panels = FALSE, nbLabels = 5, ...) {
    if ("type" %in% names(list(...)))
      argError("give the type of plot once: plot(fit, \"%s\") or plot(fit, type = \"%s\")",
               y[1L], y[1L])
    given <- c(bands = !missing(bands), panels = !missing(panels), nbLabels = !missing(nbLabels))
    plotFit(x, y, col, plotOptions(y, given, bands, panels, nbLabels), ...)
  })

plotTypes <- c("curves", "criteria", "loglik", "uncertainty", "scores", "harmonics")

# The options of some types of plot, checked; one given to another type
# would be ignored without a word, so it is refused.
plotOptions <- function(type, given, bands, panels, nbLabels) {
  type <- checkChoice(type, plotTypes, "type")
  owners <- list(bands = "curves", panels = "curves", nbLabels = c("uncertainty", "scores"))
  for (name in names(given)[given])
    if (!type %in% owners[[name]])
      argError("'%s' applies only to plot(fit, %s), not to \"%s\": leave it out", name,
               paste0("\"", owners[[name]], "\"", collapse = " or "), type)
  list(type = type, bands = checkFlag(bands, "bands"), panels = checkFlag(panels, "panels"),
       nbLabels = checkInteger(nbLabels, "nbLabels", 0L))
}

plotFit <- function(x, type, col, options, ...) {
  fit <- checkFitObject(x)
  type <- options$type
  K <- fit@K
  col <- if (is.null(col)) clusterColours(K) else rep_len(col, K)
  dots <- list(...)
  switch(type,
    curves = if (isSparseFit(fit)) plotSparseCurves(fit, col, dots, options$bands, options$panels)
             else plotCurves(fit, col, dots, options$bands, options$panels),
    criteria = plotCriteria(fit, dots),
    loglik = plotLoglik(fit, dots),
    uncertainty = plotUncertainty(fit, col, dots, options$nbLabels),
    scores = plotScores(fit, col, dots, options$nbLabels),
    harmonics = plotHarmonics(fit, col, dots))
  invisible(x)
}

# The curves of one variable as drawn: their values on a grid (or their
# coefficients without a basis), the cluster means, and the pointwise
# standard deviations of the clusters (NULL without them).
curveLayer <- function(fit, blk, means, covariances, nblocks) {
  x <- blockGrid(blk)
  cols <- blk$columns
  axes <- panelLabels(blk, nblocks)
  coefs <- fit@data$coefs[, cols, drop = FALSE]
  if (is.null(x)) {
    axes$xlab <- "coefficient"
    return(list(x = seq_along(cols), values = coefs, centres = means[, cols, drop = FALSE],
                sds = NULL, axes = axes))
  }
  list(x = x, values = evalBlock(blk, coefs, x), centres = evalBlock(blk, means[, cols, drop = FALSE], x),
       sds = if (length(covariances)) lapply(covariances, pointwiseSd, blk = blk, x = x),
       axes = axes)
}

# The range of the curves, their means and bands, so that no band is cut.
layerLimits <- function(layer, clusters) {
  band <- unlist(lapply(clusters, function(k) {
    if (length(layer$sds)) c(layer$centres[k, ] - 2 * layer$sds[[k]], layer$centres[k, ] + 2 * layer$sds[[k]])
  }))
  values <- c(layer$values, layer$centres[clusters, ], band)
  range(values[is.finite(values)])
}

# Band of +/- 2 sd of cluster k: tinted for one or two clusters; with more,
# tints laid over each other mix into one colour, so only the outline shows.
drawBand <- function(layer, k, colour, tinted) {
  s <- layer$sds[[k]]
  x <- layer$x
  lower <- layer$centres[k, ] - 2 * s
  upper <- layer$centres[k, ] + 2 * s
  if (tinted)
    graphics::polygon(c(x, rev(x)), c(lower, rev(upper)), border = NA,
                      col = grDevices::adjustcolor(colour, alpha.f = 0.2))
  # the two edges alone: a polygon's border would add a vertical line at each end
  graphics::matlines(x, cbind(lower, upper), col = colour, lty = 2, lwd = if (tinted) 1 else 2)
}

# A mean in thick line; a white halo keeps it visible over curves of its colour.
drawMeans <- function(x, centres, col) {
  graphics::matlines(x, t(centres), lty = 1, lwd = 6, col = "white")
  graphics::matlines(x, t(centres), lty = 1, lwd = 3, col = col)
}

plotCurves <- function(fit, col, dots, bands = TRUE, panels = FALSE, overlay = NULL) {
  K <- fit@K
  cls <- as.integer(fit@cls)
  blocks <- fit@data$blocks
  nblocks <- length(blocks)
  labels <- sprintf("cluster %d (%d)", seq_len(K), tabulate(cls, nbins = K))
  covariances <- if (bands && length(fit@means)) lapply(seq_len(K), clusterCovariance, fit = fit)
  means <- clusterMeans(fit)
  if (panels) {
    old <- clusterPanelLayout(nblocks, K)
    on.exit(graphics::par(old))
    for (i in seq_len(nblocks)) {
      layer <- curveLayer(fit, blocks[[i]], means, covariances, nblocks)
      ylim <- layerLimits(layer, seq_len(K))
      for (k in seq_len(K)) {
        mine <- cls == k
        main <- if (nblocks > 1L) sprintf("%s, %s", blocks[[i]]$name, labels[k]) else labels[k]
        callWith(graphics::matplot, list(
          x = layer$x, y = t(layer$values), type = "n", ylim = ylim,
          xlab = layer$axes$xlab, ylab = layer$axes$ylab, main = main),
          panelDots(dots, i, nblocks))
        # the other clusters' curves in grey, behind
        if (!all(mine))
          graphics::matlines(layer$x, t(layer$values[!mine, , drop = FALSE]), lty = 1,
                             col = grDevices::adjustcolor("grey60", alpha.f = 0.35))
        if (any(mine))
          graphics::matlines(layer$x, t(layer$values[mine, , drop = FALSE]), lty = 1,
                             col = grDevices::adjustcolor(col[k], alpha.f = 0.6))
        if (length(layer$sds)) drawBand(layer, k, col[k], tinted = TRUE)
        # the mean in black: over curves all of its colour, a coloured one is lost
        drawMeans(layer$x, layer$centres[k, , drop = FALSE], "black")
        if (!is.null(overlay)) overlay(i, k)
      }
    }
    return(invisible(NULL))
  }
  old <- panelLayout(nblocks, labels)
  on.exit(graphics::par(old))
  for (i in seq_len(nblocks)) {
    layer <- curveLayer(fit, blocks[[i]], means, covariances, nblocks)
    main <- if (nblocks > 1L) blocks[[i]]$name else sprintf("K = %d clusters", K)
    callWith(graphics::matplot, list(
      x = layer$x, y = t(layer$values), type = "l", lty = 1, lwd = 1,
      col = grDevices::adjustcolor(col[cls], alpha.f = 0.45), ylim = layerLimits(layer, seq_len(K)),
      xlab = layer$axes$xlab, ylab = layer$axes$ylab, main = main),
      panelDots(dots, i, nblocks))
    for (k in seq_along(layer$sds)) drawBand(layer, k, col[k], tinted = K <= 2L)
    drawMeans(layer$x, layer$centres, col)
    if (!is.null(overlay)) overlay(i, NULL)
    if (i == 1L) shown <- marginLegend(lwd = 3, col = col, legend = labels)
  }
  invisible(shown)
}

# One panel per cluster, a row of them per functional variable (one
# variable: a grid shaped to the device); returns the parameters to restore.
clusterPanelLayout <- function(nblocks, K) {
  old <- graphics::par(c("mfrow", "mar", "mgp"))
  shape <- if (nblocks > 1L) c(nblocks, K) else {
    wide <- graphics::par("din")[1L] / graphics::par("din")[2L]
    across <- min(K, max(1L, round(sqrt(K * wide))))
    c(ceiling(K / across), across)
  }
  # panels of the default margins would be mostly margin
  graphics::par(mfrow = shape, mar = c(3.5, 3.5, 3, 1), mgp = c(2.2, 0.7, 0))
  old
}

# Axis names of a variable's panel: those of its fd object when it had them.
panelLabels <- function(blk, nblocks) {
  named <- function(key) {
    v <- blk$labels[[key]]
    if (is.character(v) && length(v) == 1L && nzchar(v)) v else NULL
  }
  xlab <- named("argument")
  ylab <- named("value")
  list(xlab = if (is.null(xlab)) "argument" else xlab,
       ylab = if (!is.null(ylab)) ylab else if (nblocks > 1L) blk$name else "value")
}

# The covariance of the coefficients of cluster k's curves (p x p), from its
# Gaussian in the whitened coordinates z = L'x (W = LL'):
#   Q diag(lambda) Q' + b (P - QQ') + b0 (I - P),
# P the projector on the common subspace (the identity without one).
clusterCovariance <- function(fit, k) {
  W <- fit@data$basisProd
  e <- gramEigen(W)
  keep <- e$keep
  vectors <- e$vectors[, keep, drop = FALSE]
  L <- vectors %*% diag(sqrt(e$values[keep]), sum(keep))
  M <- vectors %*% diag(1 / sqrt(e$values[keep]), sum(keep))
  d <- as.integer(fit@dimensions[k])
  Q <- crossprod(L, fit@harmonics[[k]][, seq_len(d), drop = FALSE])
  identity <- diag(ncol(L))
  P <- identity
  outside <- 0
  if (length(fit@subspace)) {
    Uz <- crossprod(L, fit@subspace)
    P <- Uz %*% t(Uz)
    H <- fit@outsideHarmonics
    outside <- if (length(H)) {
      Hz <- crossprod(L, H)
      Hz %*% (fit@outsideVar * t(Hz))
    } else fit@outsideVar * (identity - P)
  }
  sigma <- Q %*% (fit@V[k, seq_len(d)] * t(Q)) + fit@residualVar[k] * (P - Q %*% t(Q)) + outside
  M %*% sigma %*% t(M)
}

# Pointwise standard deviation of a variable's curves at x.
pointwiseSd <- function(covariance, blk, x) {
  B <- if (inherits(blk$basis, "corvalaneBasis")) bsplineEval(blk$basis, x)
       else fda::eval.basis(x, blk$basis)
  C <- covariance[blk$columns, blk$columns, drop = FALSE]
  sqrt(pmax(rowSums((B %*% C) * B), 0))
}

# One form: AIC, BIC and ICL against K. Several: the criterion of the fit
# (BIC after selectK()) of each form, one line per form. The chosen fit is
# circled; the legend sits in the right margin, off the data.
plotCriteria <- function(fit, dots) {
  crit <- fit@criteria
  forms <- unique(crit$form)
  Ks <- sort(unique(crit$K))
  if (length(forms) <= 1L) {
    values <- as.matrix(crit[, c("aic", "bic", "icl")])
    labels <- c("AIC", "BIC", "ICL")
    x <- crit$K
    ylab <- "criterion (larger is better)"
  } else {
    criterion <- if (fit@criterion %in% c("aic", "bic", "icl")) fit@criterion else "bic"
    values <- vapply(forms, function(f)
      crit[[criterion]][match(paste(Ks, f), paste(crit$K, crit$form))], numeric(length(Ks)))
    values <- matrix(values, length(Ks))
    # the short names of summary(): the long ones take half the plot's width
    labels <- shortFormName(forms)
    x <- Ks
    ylab <- sprintf("%s (larger is better)", toupper(criterion))
  }
  values[!is.finite(values)] <- NA
  if (all(is.na(values))) values[] <- 0
  colours <- grDevices::hcl.colors(max(ncol(values), 3L), "Dark 3")[seq_len(ncol(values))]
  pch <- rep_len(15:18, ncol(values))
  old <- graphics::par("mar")
  on.exit(graphics::par(mar = old))
  graphics::par(mar = c(old[1:3], max(old[4L], legendMargin(labels))))
  callWith(graphics::matplot, list(
    x = x, y = values, type = "b", pch = pch, lty = 1, col = colours,
    xlab = "K (number of clusters)", ylab = ylab,
    main = "Model selection", xaxt = "n"), dots)
  graphics::axis(1, at = Ks)
  graphics::abline(v = fit@K, lty = 3)
  chosen <- if (is.logical(crit$chosen)) which(crit$chosen %in% TRUE) else integer(0)
  if (length(forms) > 1L && length(chosen) == 1L)
    graphics::points(crit$K[chosen], values[match(crit$K[chosen], Ks),
                                            match(crit$form[chosen], forms)],
                     cex = 2.5, lwd = 2)
  marginLegend(legend = labels, col = colours, pch = pch, lty = 1)
}

plotLoglik <- function(fit, dots) {
  path <- fit@loglikTotal[-1L]
  # no iteration: an empty frame
  if (length(path) == 0L) path <- NA_real_
  finite <- is.finite(path)
  it <- seq_along(path)
  callWith(graphics::plot, list(
    x = it, y = ifelse(finite, path, NA), type = if (length(path) <= 30L) "o" else "l",
    pch = 20, ylim = loglikLimits(path[finite]),
    xlab = "iteration", ylab = "log-likelihood", xaxt = "n",
    main = sprintf("Main run, K = %d", fit@K)), dots)
  # iterations are counted: no tick between them
  graphics::axis(1, at = unique(round(graphics::axTicks(1))))
  if (any(finite)) {
    # the state kept: of largest log-likelihood, or of largest BIC when the
    # dimensions are chosen by a penalised likelihood
    kept <- which(finite & path == fit@loglikelihood)
    best <- if (length(kept)) kept[1L] else which(finite & path == max(path[finite]))[1L]
    graphics::points(best, path[best], pch = 19, col = "firebrick")
  }
  graphics::mtext(loglikNote(fit), side = 3, line = 0.3, cex = 0.8)
}

# How the main run stopped, and that the starts before it are not drawn:
# their short runs are not kept in the fit.
loglikNote <- function(fit) {
  it <- length(fit@loglikTotal) - 1L
  how <- switch(stoppedBy(fit),
    "converged" = sprintf("converged after %d iteration%s", it, if (it == 1L) "" else "s"),
    "iteration limit" = sprintf("stopped at the iteration limit (%d)", it),
    "empty cluster" = sprintf("stopped after %d iterations: a cluster became empty", it),
    sprintf("stopped after %d iterations: the log-likelihood is not finite", it))
  sprintf("from the best of its starts (whose runs are not kept): %s", how)
}

# A range wide enough for axis labels that differ: a path flat to within the
# seven digits the labels print is drawn flat, not at the scale of its
# rounding errors.
loglikLimits <- function(values) {
  if (length(values) == 0L) return(c(0, 1))
  yl <- range(values)
  centre <- mean(yl)
  least <- max(1e-5 * abs(centre), 1e-8)
  if (diff(yl) < least) yl <- centre + c(-1, 1) * least
  yl
}

plotUncertainty <- function(fit, col, dots, nbLabels = 5L) {
  u <- 1 - apply(fit@tik, 1L, max)
  K <- fit@K
  cls <- as.integer(fit@cls)
  o <- order(u)
  labels <- sprintf("cluster %d", seq_len(K))
  named <- mostUncertain(u, nbLabels)
  names <- curveNames(fit)[named]
  old <- graphics::par("mar")
  on.exit(graphics::par(mar = old))
  graphics::par(mar = c(old[1:3], max(old[4L], legendMargin(labels))))
  # room above the bars for the names, written upwards
  # K = 1: nothing is uncertain, and an axis up to 0.1 says so plainly
  top <- max(1 - 1 / K, max(u), 0.1)
  if (length(named)) {
    share <- (max(graphics::strwidth(names, units = "inches")) * 0.75 + 0.1) /
      graphics::par("pin")[2L]
    top <- max(top, max(u) / (1 - min(share, 0.6)))
  }
  callWith(graphics::plot, list(
    x = seq_along(u), y = u[o], type = "h", col = col[cls[o]], lwd = 2,
    ylim = c(0, top),
    xlab = "curves, sorted", ylab = "1 - largest posterior probability",
    main = "Classification uncertainty"), dots)
  graphics::abline(h = 1 - 1 / K, lty = 3)
  if (length(named)) {
    at <- match(named, o)
    spread <- spreadPositions(at, labelGap())
    base <- max(u[named]) + 0.02 * top
    graphics::segments(at, u[named], spread, base, col = "grey50")
    graphics::text(spread, base, names, srt = 90, adj = c(0, 0.5), cex = 0.75, xpd = NA)
  }
  marginLegend(legend = labels, col = col, lwd = 2)
  invisible(named)
}

# The curves to name: the nb most uncertain, of uncertainty above 0.01 (a
# clear assignment is not worth a name), most uncertain first.
mostUncertain <- function(u, nb) {
  o <- order(u, decreasing = TRUE)
  o <- o[u[o] > 0.01]
  o[seq_len(min(nb, length(o)))]
}

# The curves' names: the row names of the data, else their numbers.
curveNames <- function(fit) {
  names <- rownames(fit@data$coefs)
  if (is.null(names)) as.character(seq_len(nrow(fit@data$coefs))) else names
}

# The width of a line of text, upright, in units of the x axis.
labelGap <- function(cex = 0.75) {
  inches <- graphics::par("csi") * cex
  inches * diff(graphics::par("usr")[1:2]) / graphics::par("pin")[1L]
}

# Positions at least `gap` apart, each as near its own as the others allow:
# sorted, then pushed apart from the right (where the largest bars are).
spreadPositions <- function(at, gap) {
  o <- order(at, decreasing = TRUE)
  pushed <- at[o]
  for (i in seq_along(pushed)[-1L]) pushed[i] <- min(pushed[i], pushed[i - 1L] - gap)
  spread <- at
  spread[o] <- pushed
  spread
}
