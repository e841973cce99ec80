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
#'     cluster's fitted covariance around its mean, and a legend
#'     of the clusters and their sizes beside the plot; one panel per
#'     functional variable, its axes named from the `fd` object's names when
#'     it had them. Curves without a known basis are drawn as their
#'     coefficient profiles.
#'   * `"criteria"`: AIC, BIC and ICL against K, or, when several model
#'     forms were fitted, the criterion of the fit for each form against K,
#'     one line per form; the chosen K (and fit) is marked, and the legend
#'     sits beside the plot.
#'   * `"loglik"`: the log-likelihood after each iteration of the main run;
#'     the state kept (the largest, or of largest BIC with the default
#'     dimension rule, see `dimension` in [corvalane()]) is marked. A path flat to seven digits
#'     is drawn flat.
#'   * `"uncertainty"`: for every curve, one minus its largest posterior
#'     probability, sorted, coloured by cluster. Values near 0 are clear
#'     assignments; near 1 - 1/K the curve could belong to any cluster.
#' @param col colours of the clusters (recycled), by default a palette of K
#'   colours.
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
#' plot(fit, type = "criteria")
#' plot(fit, type = "loglik")
#' plot(fit, type = "uncertainty")
#' plot(fit, "criteria")
#' @export
setMethod("plot", signature(x = "CorvalaneFit", y = "missing"),
  function(x, y, type = c("curves", "criteria", "loglik", "uncertainty"),
           col = NULL, ...) {
    plotFit(x, type, col, ...)
  })

#' @rdname plot-CorvalaneFit-missing-method
setMethod("plot", signature(x = "CorvalaneFit", y = "character"),
  function(x, y, col = NULL, ...) {
    if ("type" %in% names(list(...)))
      argError("give the type of plot once: plot(fit, \"%s\") or plot(fit, type = \"%s\")",
               y[1L], y[1L])
    plotFit(x, y, col, ...)
  })

plotFit <- function(x, type, col, ...) {
  fit <- checkFitObject(x)
  type <- checkChoice(type, c("curves", "criteria", "loglik", "uncertainty"), "type")
  K <- fit@K
  col <- if (is.null(col)) clusterColours(K) else rep_len(col, K)
  dots <- list(...)
  switch(type,
    curves = if (isSparseFit(fit)) plotSparseCurves(fit, col, dots) else plotCurves(fit, col, dots),
    criteria = plotCriteria(fit, dots),
    loglik = plotLoglik(fit, dots),
    uncertainty = plotUncertainty(fit, col, dots))
  invisible(x)
}

plotCurves <- function(fit, col, dots) {
  data <- fit@data
  K <- fit@K
  cls <- as.integer(fit@cls)
  means <- clusterMeans(fit)
  blocks <- data$blocks
  nblocks <- length(blocks)
  labels <- sprintf("cluster %d (%d)", seq_len(K), tabulate(cls, nbins = K))
  old <- panelLayout(nblocks, labels)
  on.exit(graphics::par(old))
  covariances <- if (length(fit@means)) lapply(seq_len(K), clusterCovariance, fit = fit)
  for (i in seq_len(nblocks)) {
    blk <- blocks[[i]]
    x <- blockGrid(blk)
    cols <- blk$columns
    axes <- panelLabels(blk, nblocks)
    if (is.null(x)) {
      x <- seq_along(cols)
      values <- data$coefs[, cols, drop = FALSE]
      centres <- means[, cols, drop = FALSE]
      sds <- NULL
      axes$xlab <- "coefficient"
    } else {
      values <- evalBlock(blk, data$coefs[, cols, drop = FALSE], x)
      centres <- evalBlock(blk, means[, cols, drop = FALSE], x)
      sds <- if (length(covariances)) lapply(covariances, pointwiseSd, blk = blk, x = x)
    }
    main <- if (nblocks > 1L) blk$name else sprintf("K = %d clusters", K)
    callWith(graphics::matplot, list(
      x = x, y = t(values), type = "l", lty = 1, lwd = 1,
      col = grDevices::adjustcolor(col[cls], alpha.f = 0.45),
      xlab = axes$xlab, ylab = axes$ylab, main = main),
      panelDots(dots, i, nblocks))
    for (k in seq_along(sds))
      graphics::polygon(c(x, rev(x)), c(centres[k, ] - 2 * sds[[k]], rev(centres[k, ] + 2 * sds[[k]])),
                        col = grDevices::adjustcolor(col[k], alpha.f = 0.2), border = col[k], lty = 2)
    # a white halo keeps the means visible over curves of the same colour
    graphics::matlines(x, t(centres), lty = 1, lwd = 6, col = "white")
    graphics::matlines(x, t(centres), lty = 1, lwd = 3, col = col)
    if (i == 1L) shown <- marginLegend(lwd = 3, col = col, legend = labels)
  }
  invisible(shown)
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
    x = it, y = ifelse(finite, path, NA), type = "l", ylim = loglikLimits(path[finite]),
    xlab = "iteration", ylab = "log-likelihood",
    main = sprintf("Main run, K = %d", fit@K)), dots)
  if (any(finite)) {
    # the state kept: of largest log-likelihood, or of largest BIC when the
    # dimensions are chosen by a penalised likelihood
    kept <- which(finite & path == fit@loglikelihood)
    best <- if (length(kept)) kept[1L] else which(finite & path == max(path[finite]))[1L]
    graphics::points(best, path[best], pch = 19, col = "firebrick")
  }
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

plotUncertainty <- function(fit, col, dots) {
  u <- 1 - apply(fit@tik, 1L, max)
  cls <- as.integer(fit@cls)
  o <- order(u)
  callWith(graphics::plot, list(
    x = seq_along(u), y = u[o], type = "h", col = col[cls[o]], lwd = 2,
    ylim = c(0, max(1 - 1 / fit@K, max(u), 1e-3)),
    xlab = "curves, sorted", ylab = "1 - largest posterior probability",
    main = "Classification uncertainty"), dots)
  graphics::abline(h = 1 - 1 / fit@K, lty = 3)
}
