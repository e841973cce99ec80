# predict() on new curves in every input form, against references computed
# without the package: the L2 projection by weighted least squares on a fine
# grid, and the dense Gaussian of helper-density.R. Every case is either the
# reference or an error naming the problem.

# Two groups of curves over a year, in a 15-function Fourier basis.
fourierCurves <- function(n = 70, seed = 3) {
  set.seed(seed)
  basis <- fda::create.fourier.basis(c(0, 365), 15)
  group <- rep(1:2, length.out = n)
  centres <- matrix(rnorm(2 * 15, sd = 3), 2, 15)
  coefs <- t(centres[group, ] + matrix(rnorm(n * 15, sd = 0.6), n))
  list(fd = fda::fd(coefs, basis), group = group)
}

# The coefficients in `to` of the curves of `fdobj`, by least squares on 40001
# points with Simpson weights: the L2 projection up to the rule's error.
referenceProjection <- function(fdobj, to) {
  r <- to$rangeval
  x <- seq(r[1L], r[2L], length.out = 40001L)
  w <- c(1, rep(c(4, 2), length.out = length(x) - 2L), 1) * diff(r) / (length(x) - 1L) / 3
  A <- fda::eval.basis(x, to)
  values <- fda::eval.fd(x, fdobj)
  t(solve(crossprod(A, w * A), crossprod(A, w * values)))
}

expectReference <- function(p, fit, X, info, tolerance = 1e-8) {
  ref <- denseMixture(fit, X, fit@data$basisProd)
  logPosterior <- sweep(ref$logf, 2L, log(as.vector(fit@priorProportions)), "+")
  expect_equal(unname(p$z), exp(logPosterior - denseLogSumExp(logPosterior)),
               tolerance = tolerance, info = info)
  expect_equal(unname(p$loglik), denseLogSumExp(logPosterior), tolerance = tolerance,
               info = info)
}

test_that("fd curves in the fit's basis, another basis or another range: the reference or an error", {
  skip_if_not_installed("fda")
  s <- fourierCurves()
  set.seed(1)
  fit <- corvalane(s$fd, K = 2, nbInit = 3)
  values <- function(x) fda::eval.fd(seq(0, 365, length.out = 366), s$fd)
  grid <- seq(0, 365, length.out = 366)
  # least squares by QR, which a monomial basis over [0, 365] needs
  smoothed <- function(basis)
    fda::fd(qr.solve(fda::eval.basis(grid, basis), fda::eval.fd(grid, s$fd)), basis)
  cases <- list(
    list(name = "the fit's basis", data = s$fd, ref = t(s$fd$coefs)),
    list(name = "B-splines, same range",
         data = smoothed(fda::create.bspline.basis(c(0, 365), 15))),
    list(name = "monomials, same range",
         data = smoothed(fda::create.monomial.basis(c(0, 365), 6))),
    list(name = "Fourier of another size", data = smoothed(fda::create.fourier.basis(c(0, 365), 9))),
    list(name = "B-splines on another range",
         data = fda::fd(matrix(1, 15, 3), fda::create.bspline.basis(c(0, 400), 15)),
         msg = "bspline basis on \\[0, 400\\].*one range cannot score curves over another"),
    list(name = "Gram matrix of another basis",
         data = corvalaneData(t(s$fd$coefs), diag(15) * 100), msg = "Gram matrix of 'newdata' is not the fit's"),
    list(name = "a coefficient count of another basis",
         data = list(coefs = t(s$fd$coefs)[, 1:12]), msg = "15 basis coefficients"))
  for (case in cases) {
    if (!is.null(case$msg)) {
      expect_error(predict(fit, case$data), case$msg, info = case$name)
      next
    }
    # re-expressed in the fit's basis, curves of a smaller basis lose part
    # of themselves and are far less likely than the fit's: that is warned
    p <- suppressWarnings(predict(fit, case$data))
    ref <- if (is.null(case$ref)) referenceProjection(case$data, s$fd$basis) else case$ref
    expectReference(p, fit, ref, case$name, tolerance = 1e-6)
    expect_false(anyNA(p$z), info = case$name)
  }
  # the same curves in B-splines keep the fit's partition
  p <- suppressWarnings(predict(fit, smoothed(fda::create.bspline.basis(c(0, 365), 15))))
  expect_equal(adjustedRand(p$classification, clusters(fit)), 1)
  # the fit's curves, in every form it accepts, give its posteriors
  expect_equal(unname(predict(fit, s$fd)$z), unname(fit@tik), tolerance = 1e-8)
  expect_equal(unname(predict(fit, fit@data)$z), unname(fit@tik), tolerance = 1e-8)
})

test_that("sampled curves and funData are smoothed on the fit's basis, with NA as in the fit", {
  skip_if_not_installed("funData")
  s <- sampledCurves(n = 20)
  values <- s$values
  values[3, 1:4] <- NA
  values[7, 20:22] <- NA
  set.seed(1)
  fit <- corvalane(values, argvals = s$argvals, K = 2, nbasis = 8, nbInit = 3)
  own <- unname(fit@tik)
  expect_equal(unname(predict(fit, values)$z), own, tolerance = 1e-8)
  expect_equal(unname(predict(fit, values, argvals = s$argvals, nbasis = 8)$z), own,
               tolerance = 1e-8)
  expect_error(predict(fit, values, nbasis = 10), "'nbasis' must be the fit's \\(8\\)")
  # the same curves on half the grid: values beyond are not there to score
  expect_error(predict(fit, values[, 1:15], argvals = s$argvals[1:15]),
               "observed on \\[0, 0.48.*\\], the fit's curves")

  heights <- funData::funData(berkeleyGrowth$age, berkeleyGrowth$height)
  set.seed(1)
  ffit <- corvalane(heights, K = 2, nbasis = 12, nbInit = 3)
  expect_equal(unname(predict(ffit, heights)$z), unname(ffit@tik), tolerance = 1e-8)
  expect_equal(unname(predict(ffit, heights, nbasis = 12)$z), unname(ffit@tik), tolerance = 1e-8)
  expect_error(predict(ffit, heights, nbasis = 20), "must be the fit's \\(12\\)")
  young <- funData::funData(berkeleyGrowth$age[1:20], berkeleyGrowth$height[, 1:20])
  expect_error(predict(ffit, young), "observed on \\[1, 12.5\\], the fit's curves .* on \\[1, 18\\]")
  # a matrix of the values on the fit's grid is the same curves
  expect_equal(predict(ffit, berkeleyGrowth$height)$z, predict(ffit, heights)$z, tolerance = 1e-12)

  # curves on points of their own, and several variables matched by name
  irregular <- funData::as.irregFunData(heights)
  set.seed(1)
  ifit <- corvalane(irregular, K = 2, nbasis = 10, nbInit = 2)
  expect_equal(unname(predict(ifit, irregular)$z), unname(ifit@tik), tolerance = 1e-8)
  speed <- funData::funData(berkeleyGrowth$age, t(apply(berkeleyGrowth$height, 1, cumsum)))
  both <- funData::multiFunData(list(height = heights, total = speed))
  set.seed(1)
  mfit <- corvalane(both, K = 2, nbasis = 8, nbInit = 2)
  swapped <- funData::multiFunData(list(total = speed, height = heights))
  expect_equal(unname(predict(mfit, swapped)$z), unname(mfit@tik), tolerance = 1e-8)
})

test_that("several variables are matched by name, and refused when the names differ", {
  skip_if_not_installed("fda")
  a <- fourierCurves(seed = 3)$fd
  b <- fourierCurves(seed = 4)$fd
  b$coefs <- b$coefs * 10
  set.seed(1)
  fit <- corvalane(list(temp = a, prec = b), K = 2, nbInit = 3)
  own <- unname(fit@tik)
  expect_equal(unname(predict(fit, list(temp = a, prec = b))$z), own, tolerance = 1e-8)
  expect_equal(unname(predict(fit, list(prec = b, temp = a))$z), own, tolerance = 1e-8)
  expect_error(predict(fit, list(temp = a, rain = b)), "variables of 'newdata' \\(temp, rain\\) must be the fit's \\(temp, prec\\)")
  expect_error(predict(fit, a), "fit's 2 functional variables \\(temp, prec\\), not 1")
  expect_no_warning(predict(fit, list(prec = b, temp = a)))

  # unnamed, the variables take the fd objects' own names, which smooth.basis()
  # makes "value" for every variable: names given to new curves match nothing
  set.seed(1)
  plain <- corvalane(list(a, b), K = 2, nbInit = 3)
  expect_identical(anyDuplicated(vapply(plain@data$blocks, `[[`, "", "name")) > 0, TRUE)
  expect_error(predict(plain, list(prec = b, temp = a)),
               "variables of 'newdata' are named \\(prec, temp\\), but the fit's variables have no distinct names")
  expect_equal(unname(predict(plain, list(a, b))$z), unname(plain@tik), tolerance = 1e-8)
  # taken by position in the wrong order, the curves are far from every cluster
  expect_warning(swapped <- predict(plain, list(b, a)),
                 "^70 of the 70 new curves have log-densities far below those of the fit's own curves")
  expect_true(all(swapped$loglik < min(predict(plain)$loglik)))
})

test_that("a far curve gets its nearest cluster and a very low log-density; the others are untouched", {
  d <- growthData()
  set.seed(2)
  fit <- corvalane(d, K = 2, nbInit = 3)
  X <- d$coefs
  near <- predict(fit, list(coefs = X[1:3, ]))
  for (s in c(1e200, -1e200, 1e300)) {
    expect_warning(p <- predict(fit, list(coefs = rbind(X[1:3, ], X[1, ] * s))),
                   "^1 of the 4 new curves have log-densities far below", info = s)
    expect_false(anyNA(p$z), info = s)
    expect_equal(p$z[1:3, ], near$z, tolerance = 1e-12, info = s)
    expect_equal(p$loglik[1:3], near$loglik, tolerance = 1e-12, info = s)
    expect_lt(p$loglik[4], -1e300)
    # the nearest cluster: the one the dense Gaussian prefers far along that line
    ref <- denseMixture(fit, rbind(X[1, ], X[1, ]) * sign(s) * 1e6, d$basisProd)
    expect_identical(p$classification[4],
                     which.max(ref$logf[1, ] + log(as.vector(fit@priorProportions))),
                     info = s)
    expect_equal(sum(p$z[4, ]), 1)
  }
})

test_that("the compiled density is the plain-R one, far curves and extreme scales included", {
  d <- formCurves(n = 90, seed = 6)
  forms <- expand.grid(common = c(FALSE, TRUE), share = c(1, 0.9))
  for (f in seq_len(nrow(forms))) for (scale in c(1, 2^400)) {
    info <- sprintf("common = %s, share = %g, scale = %g", forms$common[f], forms$share[f], scale)
    set.seed(3)
    fit <- corvalane(corvalaneData(d$coefs * scale, d$basisProd), K = 3, nbInit = 3,
                     residual = if (forms$common[f]) "common" else "free",
                     subspace = forms$share[f])
    X <- d$coefs[1:12, ] * scale + matrix(rnorm(12 * 7, sd = 0.4 * scale), 12)
    # far along a curve, and away from the clusters' subspace (not so far that
    # rounding loses the curve's part in it)
    # (a function L2-orthogonal to the subspace's: a minus its projection on them)
    a <- seq_len(7) - 4
    U <- fit@subspace
    away <- if (length(U)) drop(a - U %*% crossprod(U, d$basisProd %*% a)) else X[1, ]
    far <- 1e300 / max(abs(X))
    X <- rbind(X, X[2, ] * far * 1e-50, X[3, ] + away * 1e4 * scale / max(abs(away)),
               -X[4, ] * far)
    # the far curves are warned of
    p <- suppressWarnings(predict(fit, list(coefs = X)))
    oracle <- oracleProjectionScores(fit, X)
    expect_equal(unname(p$z), oracle$z, tolerance = 1e-10, info = info)
    finite <- is.finite(oracle$loglik)
    expect_identical(is.finite(p$loglik), finite, info = info)
    expect_equal(p$loglik[finite], oracle$loglik[finite], tolerance = 1e-10, info = info)
    # each curve alone gets what it gets in the batch
    for (i in c(1, 13, 14, 15)) {
      one <- suppressWarnings(predict(fit, list(coefs = X[i, , drop = FALSE])))
      expect_equal(one$z[1, ], p$z[i, ], tolerance = 1e-10, info = paste(info, "row", i))
      expect_equal(one$loglik, p$loglik[i], tolerance = 1e-10, info = paste(info, "row", i))
    }
  }
})

test_that("new coefficients with infinite or missing values are refused", {
  d <- growthData()
  set.seed(2)
  fit <- corvalane(d, K = 2, nbInit = 2)
  for (bad in c(NA, NaN, Inf, -Inf)) {
    X <- d$coefs[1:4, ]
    X[2, 3] <- bad
    expect_error(predict(fit, list(coefs = X)), "'newdata' has missing or infinite coefficients",
                 info = bad)
  }
})

test_that("arguments predict() has no use for are errors, not ignored", {
  d <- growthData()
  set.seed(2)
  fit <- corvalane(d, K = 2:3, nbInit = 2)
  X <- list(coefs = d$coefs[1:5, ])
  expect_error(predict(fit, new_data = X), "does not use 'new_data' \\(did you mean 'newdata'\\?\\)")
  expect_error(predict(fit, X, argvals = 1:12), "'argvals' applies only to a matrix")
  expect_error(predict(fit, X, nbasis = 12), "'nbasis' applies only")
  expect_error(predict(fit, argvals = 1:12), "'argvals' applies only")
  expect_error(predict(fit, X, 1:12, 12, 5), "does not use an unnamed argument")
  # K selects that K's fit in clusters() and posterior()
  other <- setdiff(fit@criteria$K, fit@K)
  expect_identical(clusters(fit, K = other), clusters(selectK(fit, other)))
  expect_identical(dim(posterior(fit, K = 3)), c(nrow(d$coefs), 3L))
  expect_identical(posterior(fit, K = fit@K), posterior(fit))
  expect_error(clusters(fit, K = 5), "'K' must be one of the values fitted")
  expect_error(clusters(fit, k = 3), "does not use 'k' \\(did you mean 'K'\\?\\)")
  expect_error(fitted(fit, type = "x"), "does not use 'type'")
  expect_error(logLik(fit, 2), "does not use an unnamed argument")
  expect_error(criteria(fit, K = 2), "criteria\\(\\) does not use 'K'")
  expect_error(selectK(fit, 3, criterion = "aic"), "selectK\\(\\) does not use 'criterion'")
  expect_error(summary(fit, digits = 3), "summary\\(\\) does not use 'digits'")
})

test_that("a damaged or forged fit stops predict() with what is wrong; an old one names the version", {
  d <- growthData()
  set.seed(2)
  fit <- corvalane(d, K = 2, nbInit = 2, subspace = 1)
  K <- fit@K
  replaceEntry <- function(x, value) { x[1] <- value; x }
  forged <- list(
    list(slot = "V", value = -fit@V, msg = "'V' must hold the variances"),
    list(slot = "V", value = fit@V * 0, msg = "variances are 0"),
    list(slot = "residualVar", value = replaceEntry(fit@residualVar, 0), msg = "variances are 0"),
    list(slot = "residualVar", value = replaceEntry(fit@residualVar, -1), msg = "'residualVar' must hold"),
    list(slot = "residualVar", value = fit@residualVar[1], msg = "'residualVar' must hold"),
    list(slot = "proportions", value = replaceEntry(fit@proportions, NA), msg = "'proportions' must be finite"),
    list(slot = "proportions", value = replaceEntry(fit@proportions, -0.5), msg = "'proportions' must be finite"),
    list(slot = "proportions", value = fit@proportions * 0, msg = "not all 0"),
    list(slot = "priorProportions", value = fit@priorProportions * 0, msg = "'priorProportions' must be finite"),
    list(slot = "priorProportions", value = cbind(fit@priorProportions, 0), msg = "'priorProportions' must be 1 x 2"),
    list(slot = "means", value = replaceEntry(fit@means, NA), msg = "'means' must be a finite"),
    # finite, but the variances vanish at the scale of such means
    list(slot = "means", value = replaceEntry(fit@means, 1e200), msg = "too far apart to be held at one scale"),
    list(slot = "means", value = replaceEntry(fit@means, 1e308), msg = "too far apart to be held at one scale"),
    # every log-density would be off by log 5
    list(slot = "proportions", value = fit@proportions * 5, msg = "'proportions' must sum to 1, not 5"),
    list(slot = "priorProportions", value = fit@priorProportions * 5, msg = "'priorProportions' must sum to 1, not 5"),
    list(slot = "harmonics", value = fit@harmonics[1], msg = "'harmonics' must hold"),
    list(slot = "K", value = 0L, msg = "'K' must be one whole number of at least 1"),
    list(slot = "rank", value = NA_real_, msg = "'rank' must be empty or one whole number from 1 to 12"),
    list(slot = "dimensions", value = replaceEntry(fit@dimensions, NA), msg = "'dimensions' must be whole numbers"),
    list(slot = "options", value = replace(fit@options, "threads", list("a")),
         msg = "'options\\$threads' must be NULL or one whole number"),
    list(slot = "tik", value = replaceEntry(fit@tik, NaN), msg = "'tik' must hold finite"),
    list(slot = "data", value = replace(fit@data, "basisProd", list(fit@data$basisProd * 0)),
         msg = "non-zero 12 x 12 Gram matrix"))
  X <- list(coefs = d$coefs[1:4, ])
  for (case in forged) {
    bad <- fit
    methods::slot(bad, case$slot, check = FALSE) <- case$value
    expect_error(predict(bad, X), case$msg, info = paste(case$slot, case$msg))
  }
  old <- fit
  attr(old, "inputSpace") <- NULL
  attr(old, "uncertainty") <- NULL
  needs <- "older version of Corvalane: it has no slots uncertainty, inputSpace; it needs a fit made by Corvalane 0.1.1"
  expect_error(predict(old, X), needs)
  # without the parameter count, the rank and the outside functions
  # (recorded since): still scored, summarised and plotted
  older <- fit
  attr(older, "nbParameters") <- NULL
  attr(older, "rank") <- NULL
  attr(older, "outsideHarmonics") <- NULL
  expect_equal(predict(older, X), predict(fit, X), tolerance = 1e-12)
  expect_identical(attr(logLik(older), "df"), attr(logLik(fit), "df"))
  # with a common subspace, as an older version wrote it: one variance
  # outside and no functions
  set.seed(2)
  olderSub <- corvalane(d, K = 2, nbInit = 2, subspace = 0.9)
  olderSub@outsideVar <- mean(olderSub@outsideVar)
  attr(olderSub, "outsideHarmonics") <- NULL
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  for (lacking in list(older, olderSub)) {
    expect_no_error(plot(lacking))
    expect_no_error(summary(lacking))
    expect_true(all(is.finite(predict(lacking, X)$z)))
  }
  expect_error(show(old), needs)
  expect_error(summary(old), needs)
  expect_error(plot(old), needs)
})

test_that("curves in columns with numeric row names, as fda keeps them, are refused with the t() hint", {
  skip_if_not_installed("fda")
  heights <- fda::growth$hgtf
  expect_error(corvalane(heights, K = 2), "numbers as row names \\(1, 1.25, 1.5, ...\\) and names as column names \\(girl01.*pass t\\(data\\)")
  square <- heights[1:31, 1:31]
  expect_error(corvalane(square, K = 2, argvals = fda::growth$age),
               "row names of 'data' are the sampling points 'argvals'.*pass t\\(data\\)")
  # the curves in rows are clustered, with numeric curve names or not
  set.seed(1)
  expect_s4_class(corvalane(t(heights), K = 2, nbInit = 2, nbasis = 8), "CorvalaneFit")
  ids <- t(heights)
  rownames(ids) <- seq_len(nrow(ids))
  colnames(ids) <- NULL
  expect_s4_class(corvalane(ids, K = 2, nbInit = 2, nbasis = 8, argvals = fda::growth$age),
                  "CorvalaneFit")
})
