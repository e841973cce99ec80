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

#' Plot a functional clustering
#'
#' @param x a [CorvalaneFit][CorvalaneFit-class].
#' @param y unused.
#' @param type what to draw:
#'   * `"curves"`: the curves coloured by cluster, with the cluster means
#'     (posterior-weighted means of the curves) in thick lines; one panel per
#'     functional variable. Curves without a known basis are drawn as their
#'     coefficient profiles.
#'   * `"criteria"`: AIC, BIC and ICL against K; the chosen K is marked.
#'   * `"loglik"`: the log-likelihood after each iteration of the main run;
#'     the state kept (the largest) is marked.
#'   * `"uncertainty"`: for every curve, one minus its largest posterior
#'     probability, sorted, coloured by cluster. Values near 0 are clear
#'     assignments; near 1 - 1/K the curve could belong to any cluster.
#' @param col colours of the clusters (recycled), by default a palette of K
#'   colours.
#' @param ... graphical parameters passed to the plotting function, for
#'   example `main`, `xlab`, `ylab` or `lwd`.
#' @return `x`, invisibly.
#' @examples
#' set.seed(1)
#' fit <- corvalane(berkeleyGrowth$height, K = 1:3, argvals = berkeleyGrowth$age,
#'                  nbasis = 12, nbInit = 5)
#' plot(fit)
#' plot(fit, type = "criteria")
#' plot(fit, type = "loglik")
#' plot(fit, type = "uncertainty")
#' @export
setMethod("plot", signature(x = "CorvalaneFit", y = "missing"),
  function(x, y, type = c("curves", "criteria", "loglik", "uncertainty"),
           col = NULL, ...) {
    type <- checkChoice(type, c("curves", "criteria", "loglik", "uncertainty"), "type")
    K <- x@K
    col <- if (is.null(col)) clusterColours(K) else rep_len(col, K)
    dots <- list(...)
    switch(type,
      curves = plotCurves(x, col, dots),
      criteria = plotCriteria(x, dots),
      loglik = plotLoglik(x, dots),
      uncertainty = plotUncertainty(x, col, dots))
    invisible(x)
  })

plotCurves <- function(fit, col, dots) {
  data <- fit@data
  K <- fit@K
  cls <- as.integer(fit@cls)
  tik <- fit@tik
  means <- t(tik) %*% data$coefs / pmax(colSums(tik), .Machine$double.xmin)
  blocks <- data$blocks
  if (length(blocks) > 1L) {
    old <- graphics::par(mfrow = grDevices::n2mfrow(length(blocks)))
    on.exit(graphics::par(old))
  }
  for (blk in blocks) {
    x <- blockGrid(blk)
    cols <- blk$columns
    if (is.null(x)) {
      x <- seq_along(cols)
      values <- data$coefs[, cols, drop = FALSE]
      centres <- means[, cols, drop = FALSE]
      xlab <- "coefficient"
    } else {
      values <- evalBlock(blk, data$coefs[, cols, drop = FALSE], x)
      centres <- evalBlock(blk, means[, cols, drop = FALSE], x)
      xlab <- "argument"
    }
    main <- if (length(blocks) > 1L) blk$name else sprintf("K = %d clusters", K)
    callWith(graphics::matplot, list(
      x = x, y = t(values), type = "l", lty = 1, lwd = 1,
      col = grDevices::adjustcolor(col[cls], alpha.f = 0.45),
      xlab = xlab, ylab = if (length(blocks) > 1L) "" else "value", main = main),
      dots)
    # a white halo keeps the means visible over curves of the same colour
    graphics::matlines(x, t(centres), lty = 1, lwd = 6, col = "white")
    graphics::matlines(x, t(centres), lty = 1, lwd = 3, col = col)
  }
  graphics::legend("topleft", bty = "n", lwd = 3, col = col,
                   legend = sprintf("cluster %d (%d)", seq_len(K),
                                    tabulate(cls, nbins = K)))
}

plotCriteria <- function(fit, dots) {
  crit <- fit@criteria
  values <- as.matrix(crit[, c("aic", "bic", "icl")])
  values[!is.finite(values)] <- NA
  if (all(is.na(values))) values[] <- 0
  colours <- c("grey40", "steelblue", "firebrick")
  callWith(graphics::matplot, list(
    x = crit$K, y = values, type = "b", pch = 15:17, lty = 1, col = colours,
    xlab = "K (number of clusters)", ylab = "criterion (larger is better)",
    main = "Model selection", xaxt = "n"), dots)
  graphics::axis(1, at = crit$K)
  graphics::abline(v = fit@K, lty = 3)
  graphics::legend("bottomright", bty = "n", legend = c("AIC", "BIC", "ICL"),
                   col = colours, pch = 15:17, lty = 1)
}

plotLoglik <- function(fit, dots) {
  path <- fit@loglikTotal[-1L]
  finite <- is.finite(path)
  it <- seq_along(path)
  yl <- if (any(finite)) range(path[finite]) else c(0, 1)
  callWith(graphics::plot, list(
    x = it, y = ifelse(finite, path, NA), type = "l", ylim = yl,
    xlab = "iteration", ylab = "log-likelihood",
    main = sprintf("Main run, K = %d", fit@K)), dots)
  best <- which(finite & path == max(path[finite]))[1L]
  if (!is.na(best)) graphics::points(best, path[best], pch = 19, col = "firebrick")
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
