# The plots of a fit: the numbers behind them against plain-R references
# (the score plane and its ellipses, the mean +/- 2 sd curves, the curves
# named), every plot on every form of fit, and the checks of their options.

plotFits <- local({
  fits <- NULL
  function() {
    if (is.null(fits)) {
      g <- berkeleyGrowth
      fit <- function(...) {
        set.seed(1)
        suppressMessages(corvalane(..., nbInit = 2))
      }
      b <- fda::create.bspline.basis(range(g$age), 10)
      height <- fda::smooth.basis(g$age, t(g$height), b)$fd
      velocity <- fda::deriv.fd(height)
      set.seed(3)
      grid <- seq(0, 1, length.out = 30)
      sparse <- t(vapply(rep(1:2, 20), function(k)
        rnorm(1, 1, 0.2) * (if (k == 1) sin(pi * grid) else 2 * grid - 0.5) + rnorm(30, sd = 0.05),
        numeric(30)))
      for (i in seq_len(nrow(sparse))) sparse[i, -sample(30, 6)] <- NA
      fits <<- list(
        subspace = fit(growthData(), K = 3),
        whole = fit(growthData(), K = 3, subspace = 1),
        common = fit(growthData(), K = 2, covariance = "common"),
        one = fit(growthData(), K = 1),
        fd = fit(height, K = 2),
        multivariate = fit(list(height = height, velocity = velocity), K = 3),
        noBasis = fit(corvalaneData(g$coefs, g$basisProd), K = 2),
        eigenvector = fit(growthData(), K = 2, scoring = "eigenvector"),
        sparse = fit(sparse, K = 2, argvals = grid))
    }
    fits
  }
})

# The plot's return value, drawn on a null device.
drawn <- function(expr) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expr
}

test_that("the score plane and each cluster's ellipse are the projection of its fitted Gaussian", {
  for (name in c("subspace", "whole", "common", "multivariate")) {
    fit <- plotFits()[[name]]
    shown <- drawn(plotScores(fit, clusterColours(fit@K), list()))
    # plain R: a PCA of the whitened curves z = x L, whose inner product is the L2 one
    L <- denseGramFactor(fit@data$basisProd)
    z <- fit@data$coefs %*% L
    centre <- colMeans(z)
    e <- eigen(crossprod(sweep(z, 2, centre)) / nrow(z), symmetric = TRUE)
    v <- e$vectors[, 1:2]
    scores <- sweep(z, 2, centre) %*% v
    # components up to sign
    flip <- diag(sign(colSums(scores * shown$scores)))
    expect_equal(unname(shown$scores), unname(scores %*% flip), tolerance = 1e-8, info = name)
    for (k in seq_len(fit@K)) {
      g <- denseClusterGaussian(fit, k, L)
      m <- drop(flip %*% crossprod(v, g$mean - centre))
      S <- flip %*% crossprod(v, g$covariance %*% v) %*% flip
      expect_equal(unname(shown$gaussians[[k]]$mean), unname(m), tolerance = 1e-8, info = name)
      expect_equal(unname(shown$gaussians[[k]]$covariance), S, tolerance = 1e-8, info = name)
      # every point of the ellipse at the 95% chi-squared level, and its extent that of the level
      p <- sweep(shown$ellipses[[k]], 2, m)
      expect_equal(rowSums((p %*% solve(S)) * p), rep(qchisq(0.95, 2), nrow(p)),
                   tolerance = 1e-8, info = name)
      expect_equal(range(shown$ellipses[[k]][, 1]), m[1] + c(-1, 1) * sqrt(qchisq(0.95, 2) * S[1, 1]),
                   tolerance = 1e-3, info = name)
    }
  }
  # the eigenvector scoring fits no covariance: the posterior-weighted moments of the scores
  fit <- plotFits()$eigenvector
  shown <- drawn(plotScores(fit, clusterColours(2), list()))
  for (k in 1:2) {
    moments <- stats::cov.wt(shown$scores, wt = fit@tik[, k] / sum(fit@tik[, k]), method = "ML")
    expect_equal(unname(shown$gaussians[[k]]$mean), unname(moments$center), tolerance = 1e-10)
    expect_equal(unname(shown$gaussians[[k]]$covariance), unname(moments$cov), tolerance = 1e-10)
  }
})

test_that("the harmonics plot draws each cluster's mean +/- 2 sd along its principal functions", {
  skip_if_not_installed("fda")
  for (name in c("fd", "multivariate")) {
    fit <- plotFits()[[name]]
    for (blk in fit@data$blocks) {
      x <- seq(2, 17, length.out = 9)
      for (k in seq_len(fit@K)) {
        d <- fit@dimensions[k]
        h <- harmonicCurves(fit, k, blk, x)
        # fda evaluates the curves given by their coefficients
        at <- function(coefs) drop(fda::eval.fd(x, fda::fd(coefs[blk$columns], blk$basis)))
        expect_equal(h$mean, at(fit@means[k, ]), tolerance = 1e-10)
        expect_identical(nrow(h$plus), as.integer(min(d, 4)))
        for (j in seq_len(min(d, 4))) {
          step <- 2 * sqrt(fit@V[k, j]) * fit@harmonics[[k]][, j]
          expect_equal(h$plus[j, ], at(fit@means[k, ] + step), tolerance = 1e-10, info = name)
          expect_equal(h$minus[j, ], at(fit@means[k, ] - step), tolerance = 1e-10, info = name)
        }
      }
    }
  }
  # a cluster of dimension 0 draws its mean alone
  fit <- plotFits()$fd
  fit@dimensions[1] <- 0
  h <- harmonicCurves(fit, 1, fit@data$blocks[[1]], c(2, 5))
  expect_identical(dim(h$plus), c(0L, 2L))
  expect_match(harmonicNote(fit, 1, 0), "dimension 0")
})

test_that("the most uncertain curves are named, by row name or number, and their names kept apart", {
  u <- c(0.3, 0, 0.005, 0.5, 0.2, 0.02)
  expect_identical(mostUncertain(u, 3), c(4L, 1L, 5L))
  # clear assignments (uncertainty at most 0.01) are not named
  expect_identical(mostUncertain(u, 10), c(4L, 1L, 5L, 6L))
  expect_identical(mostUncertain(u, 0), integer(0))
  fit <- plotFits()$subspace
  named <- drawn(plotUncertainty(fit, clusterColours(3), list(), 4))
  expect_identical(named, mostUncertain(fit@uncertainty, 4))
  expect_identical(curveNames(fit)[named], rownames(berkeleyGrowth$coefs)[named])
  bare <- plotFits()$noBasis
  rownames(bare@data$coefs) <- NULL
  expect_identical(curveNames(bare)[c(2, 7)], c("2", "7"))
  expect_identical(drawn(plotScores(fit, clusterColours(3), list(), 2))$named, named[1:2])
  # names written upright, at least one text height apart, pushed left of the largest bars
  expect_equal(spreadPositions(c(93, 92, 91), 1.5), c(93, 91.5, 90))
  expect_equal(spreadPositions(c(10, 50, 30), 1.5), c(10, 50, 30))
  expect_equal(spreadPositions(c(91, 93, 92.5), 1), c(91, 93, 92))
  # in the score plane: above, unless a name placed before is there
  sides <- labelSides(x = c(0, 0, 0, 0, 0, 5), y = rep(0, 6), w = rep(1, 6), h = 0.5,
                      offset = c(0.2, 0.3))
  expect_identical(sides, c(3L, 1L, 2L, 4L, 3L, 3L))
  expect_identical(labelSides(0, 0, 1, 0.5, c(0.2, 0.2)), 3L)
})

test_that("the curves plot fits its bands in the frame, and says how the main run stopped", {
  fit <- plotFits()$subspace
  blk <- fit@data$blocks[[1]]
  covariances <- lapply(seq_len(fit@K), clusterCovariance, fit = fit)
  layer <- curveLayer(fit, blk, fit@means, covariances, 1L)
  lowest <- min(vapply(seq_len(fit@K), function(k) min(layer$centres[k, ] - 2 * layer$sds[[k]]), 0))
  usr <- drawn({ plotCurves(fit, clusterColours(3), list()); graphics::par("usr") })
  expect_lte(usr[3], lowest)
  expect_null(curveLayer(fit, blk, fit@means, NULL, 1L)$sds)
  note <- function(path, reason) {
    fit@loglikTotal <- path
    fit@stopReason <- reason
    loglikNote(fit)
  }
  expect_identical(note(c(-Inf, -100, -100), "converged"),
                   "from the best of its starts (whose runs are not kept): converged after 2 iterations")
  expect_match(note(c(-Inf, -100, -90, -80), "iterationLimit"), ": stopped at the iteration limit \\(3\\)$")
})

test_that("every plot draws on every form of fit", {
  skip_if_not_installed("fda")
  cases <- list(
    list(type = "curves"), list(type = "curves", bands = FALSE),
    list(type = "curves", panels = TRUE), list(type = "curves", panels = TRUE, bands = FALSE),
    list(type = "scores"), list(type = "scores", nbLabels = 0), list(type = "harmonics"),
    list(type = "criteria"), list(type = "loglik"), list(type = "uncertainty"),
    list(type = "uncertainty", nbLabels = 20))
  for (name in names(plotFits())) {
    fit <- plotFits()[[name]]
    for (case in cases) {
      if (name == "eigenvector" && case$type == "harmonics") next
      info <- paste(name, paste(names(case), unlist(case), collapse = " "))
      expect_true(drawsWithoutError(do.call(plot, c(list(fit), case))), info = info)
      # the type in second place, with graphical parameters
      expect_true(drawsWithoutError(do.call(plot, c(list(fit, case$type), case[-1], main = "a title"))),
                  info = info)
    }
  }
  expect_true(drawsWithoutError(plot(plotFits()$multivariate, "curves", panels = TRUE,
                                     ylab = c("height (cm)", "velocity (cm/year)"))))
})

test_that("plot options given to the wrong plot, or wrong, are refused", {
  fit <- plotFits()$subspace
  expect_error(plot(fit, "scores", bands = FALSE),
               "'bands' applies only to plot\\(fit, \"curves\"\\), not to \"scores\": leave it out")
  expect_error(plot(fit, type = "harmonics", panels = TRUE), "'panels' applies only to plot")
  expect_error(plot(fit, nbLabels = 2),
               "'nbLabels' applies only to plot\\(fit, \"uncertainty\" or \"scores\"\\), not to \"curves\"")
  expect_error(plot(fit, "uncertainty", nbLabels = -1), "'nbLabels' must be at least 0, not -1")
  expect_error(plot(fit, "uncertainty", nbLabels = 1.5), "'nbLabels' must be a single whole number")
  expect_error(plot(fit, bands = NA), "'bands' must be TRUE or FALSE")
  expect_error(plot(fit, "curves", panels = "yes"), "'panels' must be TRUE or FALSE")
  expect_error(plot(fit, "pairs"),
               "'type' must be one of \"curves\", \"criteria\", \"loglik\", \"uncertainty\", \"scores\", \"harmonics\"")
  expect_error(drawsWithoutError(plot(plotFits()$eigenvector, "harmonics")),
               "needs the clusters' principal functions.*scoring = \"projection\"")
})
