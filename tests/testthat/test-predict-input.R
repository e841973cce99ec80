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
    p <- predict(fit, case$data)
    ref <- if (is.null(case$ref)) referenceProjection(case$data, s$fd$basis) else case$ref
    expectReference(p, fit, ref, case$name, tolerance = 1e-6)
    expect_false(anyNA(p$z), info = case$name)
  }
  # the same curves in B-splines keep the fit's partition
  p <- predict(fit, smoothed(fda::create.bspline.basis(c(0, 365), 15)))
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
})

test_that("a far curve gets its nearest cluster and a very low log-density; the others are untouched", {
  d <- growthData()
  set.seed(2)
  fit <- corvalane(d, K = 2, nbInit = 3)
  X <- d$coefs
  near <- predict(fit, list(coefs = X[1:3, ]))
  for (s in c(1e200, -1e200, 1e300)) {
    p <- predict(fit, list(coefs = rbind(X[1:3, ], X[1, ] * s)))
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
})
