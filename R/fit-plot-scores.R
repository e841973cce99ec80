# Plots of a fit in the space of its Gaussians: the curves and the clusters'
# ellipses in the plane of the first two principal components of all curves,
# and each cluster's mean curve moved along its principal functions.

# The curves the fit describes: for curves observed at few points, their
# conditional-mean reconstructions under the fit.
fittedCurves <- function(fit) {
  data <- fit@data
  if (isSparseFit(fit)) {
    reconstruction <- fit@options$sparse$reconstructions[[sparseRow(fit)]]
    if (!is.null(reconstruction)) data$coefs[] <- reconstruction
  }
  data
}

# The curves' scores on the first two principal components of all of them
# (equal weights, the fit's inner product) and each cluster's Gaussian
# projected on that plane. A score is <x - mu, h> = (x - mu)' W h, so the
# projection of N(m, S) is N(H'W (m - mu), H'W S W H). The eigenvector
# scoring fits no covariance: its clusters are the posterior-weighted means
# and covariances of the scores.
scorePlane <- function(fit) {
  data <- fittedCurves(fit)
  pca <- mfpca(data, nbComponents = 2L)
  if (ncol(pca$scores) < 2L)
    stop("plot(fit, \"scores\") needs curves that span at least two dimensions; these span one",
         call. = FALSE)
  WH <- data$basisProd %*% pca$harmonics
  scores <- pca$scores
  K <- fit@K
  gaussians <- lapply(seq_len(K), function(k) {
    if (length(fit@means)) {
      list(mean = drop(crossprod(WH, fit@means[k, ] - pca$mean)),
           covariance = crossprod(WH, clusterCovariance(fit, k) %*% WH))
    } else {
      w <- fit@tik[, k] / sum(fit@tik[, k])
      centre <- colSums(w * scores)
      centred <- sweep(scores, 2L, centre)
      list(mean = centre, covariance = crossprod(centred, w * centred))
    }
  })
  list(scores = scores, varprop = pca$varprop, gaussians = gaussians)
}

# Points of the ellipse holding `level` of a bivariate Gaussian:
# {m + r A u : |u| = 1}, A A' = S and r^2 the chi-squared quantile.
ellipsePoints <- function(mean, covariance, level = 0.95, nbPoints = 100L) {
  e <- eigen((covariance + t(covariance)) / 2, symmetric = TRUE)
  A <- e$vectors %*% diag(sqrt(pmax(e$values, 0)), 2L)
  angle <- seq(0, 2 * pi, length.out = nbPoints + 1L)
  r <- sqrt(stats::qchisq(level, 2))
  t(mean + r * A %*% rbind(cos(angle), sin(angle)))
}

# Point sizes from uncertainty, largest at 1 - 1/K, the most it can be.
uncertaintySize <- function(u, K) {
  0.7 + 2.3 * if (K > 1L) pmin(u / (1 - 1 / K), 1) else 0 * u
}

plotScores <- function(fit, col, dots, nbLabels = 5L) {
  plane <- scorePlane(fit)
  K <- fit@K
  cls <- as.integer(fit@cls)
  u <- 1 - apply(fit@tik, 1L, max)
  ellipses <- lapply(plane$gaussians, function(g) ellipsePoints(g$mean, g$covariance))
  s <- plane$scores
  around <- rbind(s, do.call(rbind, ellipses))
  labels <- sprintf("cluster %d (%d)", seq_len(K), tabulate(cls, nbins = K))
  if (K > 1L) {
    levels <- signif(c(0, 0.5, 1) * (1 - 1 / K), 2)
    sizeLabels <- sprintf("uncertainty %g", levels)
  } else sizeLabels <- character(0)
  old <- graphics::par("mar")
  on.exit(graphics::par(mar = old))
  graphics::par(mar = c(old[1:3], max(old[4L], legendMargin(c(labels, sizeLabels)) + 1)))
  axisLabel <- function(j) sprintf("PC%d (%.1f %% of the variance)", j, 100 * plane$varprop[j])
  # the most certain first, so that the large points of doubtful curves stay on top
  o <- order(u)
  callWith(graphics::plot, list(
    x = s[o, 1L], y = s[o, 2L], pch = 21, cex = uncertaintySize(u[o], K),
    bg = grDevices::adjustcolor(col[cls[o]], alpha.f = 0.6), col = col[cls[o]],
    xlim = range(around[, 1L]), ylim = range(around[, 2L]),
    xlab = axisLabel(1L), ylab = axisLabel(2L),
    main = sprintf("Principal scores of the curves, K = %d", K)), dots)
  for (k in seq_len(K)) {
    graphics::lines(ellipses[[k]], col = col[k], lwd = 2)
    graphics::points(plane$gaussians[[k]]$mean[1L], plane$gaussians[[k]]$mean[2L],
                     pch = 3, cex = 1.5, lwd = 2, col = col[k])
  }
  named <- mostUncertain(u, nbLabels)
  if (length(named)) {
    names <- curveNames(fit)[named]
    char <- graphics::par("cxy") * 0.75
    pos <- labelSides(s[named, 1L], s[named, 2L], graphics::strwidth(names, cex = 0.75),
                      1.2 * char[2L], 0.8 * char)
    graphics::text(s[named, 1L], s[named, 2L], names, pos = pos, offset = 0.8, cex = 0.75,
                   xpd = NA)
  }
  marginLegend(legend = c(labels, if (K > 1L) c("", sizeLabels)),
               pch = c(rep(21, K), if (K > 1L) c(NA, rep(21, 3L))),
               pt.bg = c(col, if (K > 1L) c(NA, rep("grey80", 3L))),
               col = c(col, if (K > 1L) c(NA, rep("grey40", 3L))),
               pt.cex = c(rep(1.3, K), if (K > 1L) c(NA, uncertaintySize(levels, K))),
               x.intersp = 1.6, y.intersp = 1.3)
  invisible(list(scores = s, gaussians = plane$gaussians, ellipses = ellipses, named = named))
}

# The side (text()'s pos: 3 above, 1 below, 2 left, 4 right) of each label
# of width w and height h at (x, y), `offset` (x, y) away: the first side
# whose box meets no label placed before, else above. Labels come most
# uncertain first, so the most uncertain curve keeps the top.
labelSides <- function(x, y, w, h, offset) {
  boxes <- matrix(NA_real_, 0L, 4L)  # left, right, bottom, top
  sides <- integer(length(x))
  for (i in seq_along(x)) {
    centres <- rbind(`3` = c(x[i], y[i] + offset[2L] + h / 2),
                     `1` = c(x[i], y[i] - offset[2L] - h / 2),
                     `2` = c(x[i] - offset[1L] - w[i] / 2, y[i]),
                     `4` = c(x[i] + offset[1L] + w[i] / 2, y[i]))
    candidates <- cbind(centres[, 1L] - w[i] / 2, centres[, 1L] + w[i] / 2,
                        centres[, 2L] - h / 2, centres[, 2L] + h / 2)
    free <- vapply(seq_len(4L), function(j) {
      b <- candidates[j, ]
      !any(boxes[, 1L] < b[2L] & b[1L] < boxes[, 2L] & boxes[, 3L] < b[4L] & b[3L] < boxes[, 4L])
    }, logical(1))
    j <- if (any(free)) which(free)[1L] else 1L
    sides[i] <- as.integer(rownames(centres)[j])
    boxes <- rbind(boxes, candidates[j, ])
  }
  sides
}

# Cluster k's mean and its mean plus and minus twice the standard deviation
# of the scores along each of its first `nb` principal functions, on the
# grid x of one variable: list(mean = vector, plus, minus = nb x length(x)).
harmonicCurves <- function(fit, k, blk, x, nb = 4L) {
  d <- min(as.integer(fit@dimensions[k]), nb)
  cols <- blk$columns
  centre <- drop(evalBlock(blk, fit@means[k, cols, drop = FALSE], x))
  H <- fit@harmonics[[k]][cols, seq_len(d), drop = FALSE]
  shift <- evalBlock(blk, t(H) * (2 * sqrt(fit@V[k, seq_len(d)])), x)
  list(mean = centre, plus = sweep(shift, 2L, centre, "+"), minus = sweep(-shift, 2L, centre, "+"))
}

# Colours of the principal functions, apart from the clusters' palette
# (whose colours name the clusters in the other plots).
harmonicColours <- c("#D55E00", "#0072B2", "#009E73", "#CC79A7")

plotHarmonics <- function(fit, col, dots) {
  if (length(fit@means) == 0L)
    stop(paste("plot(fit, \"harmonics\") needs the clusters' principal functions, which the",
               "eigenvector scoring does not keep; refit with",
               "corvalane(..., scoring = \"projection\")"), call. = FALSE)
  blocks <- fit@data$blocks
  nblocks <- length(blocks)
  K <- fit@K
  shownMax <- length(harmonicColours)
  d <- as.integer(fit@dimensions)
  shown <- pmin(d, shownMax)
  sizes <- tabulate(as.integer(fit@cls), nbins = K)
  old <- graphics::par(c("mfrow", "mar", "mgp", "oma"))
  on.exit(graphics::par(old))
  clusterPanelLayout(nblocks, K)
  # a line under the title for the standard deviations; the legend below all panels
  graphics::par(mar = c(3.5, 3.5, 3.5, 1), oma = c(1.5, 0, 0, 0))
  for (i in seq_len(nblocks)) {
    blk <- blocks[[i]]
    x <- blockGrid(blk)
    axes <- panelLabels(blk, nblocks)
    if (is.null(x)) {
      x <- seq_along(blk$columns)
      axes$xlab <- "coefficient"
    }
    curves <- lapply(seq_len(K), function(k) harmonicCurvesOrCoefs(fit, k, blk, x, shownMax))
    ylim <- range(unlist(curves), finite = TRUE)
    for (k in seq_len(K)) {
      h <- curves[[k]]
      main <- sprintf("cluster %d (%d curves)", k, sizes[k])
      if (nblocks > 1L) main <- sprintf("%s, %s", blk$name, main)
      callWith(graphics::plot, list(
        x = x, y = h$mean, type = "n", ylim = ylim, xlab = axes$xlab, ylab = axes$ylab,
        main = main, col.main = col[k]), panelDots(dots, i, nblocks))
      for (j in seq_len(nrow(h$plus))) {
        graphics::lines(x, h$plus[j, ], col = harmonicColours[j], lwd = 2)
        graphics::lines(x, h$minus[j, ], col = harmonicColours[j], lwd = 2, lty = 2)
      }
      graphics::lines(x, h$mean, lwd = 3)
      graphics::mtext(harmonicNote(fit, k, shown[k]), side = 3, line = 0.3, cex = 0.7)
    }
  }
  # the legend in the outer margin, under every panel
  graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  graphics::plot.new()
  nb <- max(shown, 1L)
  graphics::legend("bottom", horiz = TRUE, bty = "n", xpd = NA, cex = 0.85,
                   legend = c("mean", sprintf("PC%d", seq_len(nb)), "+ 2 sd", "- 2 sd"),
                   col = c("black", harmonicColours[seq_len(nb)], "grey40", "grey40"),
                   lty = c(1, rep(1, nb), 1, 2), lwd = c(3, rep(2, nb), 2, 2))
  invisible(NULL)
}

# Under a cluster's title: its dimension and the standard deviations drawn.
harmonicNote <- function(fit, k, shown) {
  d <- as.integer(fit@dimensions[k])
  if (d == 0L) return("dimension 0: no principal function")
  sds <- paste(signif(sqrt(fit@V[k, seq_len(shown)]), 2), collapse = ", ")
  if (shown < d) sprintf("dimension %d, %d drawn; sd %s", d, shown, sds)
  else sprintf("dimension %d; sd %s", d, sds)
}

# harmonicCurves(), or for curves without a basis the same on their coefficients.
harmonicCurvesOrCoefs <- function(fit, k, blk, x, nb) {
  if (!is.null(blk$basis)) return(harmonicCurves(fit, k, blk, x, nb))
  d <- min(as.integer(fit@dimensions[k]), nb)
  cols <- blk$columns
  centre <- fit@means[k, cols]
  shift <- t(fit@harmonics[[k]][cols, seq_len(d), drop = FALSE]) * (2 * sqrt(fit@V[k, seq_len(d)]))
  list(mean = centre, plus = sweep(shift, 2L, centre, "+"), minus = sweep(-shift, 2L, centre, "+"))
}
