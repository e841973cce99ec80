# Every model form of the projection scoring against the dense Gaussian of
# helper-density.R: the posteriors and the log-likelihood the fit reports
# must be those of the full covariance its parameters describe.

expectDenseMatch <- function(fit, d, info) {
  ref <- denseMixture(fit, d$coefs, d$basisProd)
  expect_true(is.finite(fit@loglikelihood), info = info)
  expect_lt(max(abs(fit@tik - ref$tik)), 1e-10, label = paste("tik,", info))
  expect_lt(abs(fit@loglikelihood - ref$loglik) / abs(ref$loglik), 1e-10,
            label = paste("log-likelihood,", info))
  invisible(ref)
}

formCases <- expand.grid(common = c(FALSE, TRUE), share = c(1, 0.95))

test_that("the engine's density is the dense Gaussian of its parameters, in every form and dimension", {
  d <- formCurves()
  start <- matrix(0, nrow(d$coefs), 3)
  start[cbind(seq_along(d$group), d$group)] <- 1
  dimensions <- list(scree = numeric(0), fixed = c(1, 3, 2), none = c(0, 0, 0), mixed = c(0, 2, 1))
  for (f in seq_len(nrow(formCases))) for (dims in names(dimensions)) {
    form <- formCases[f, ]
    info <- sprintf("common = %s, share = %g, dimensions %s", form$common, form$share, dims)
    input <- engineInput(d$coefs, d$basisProd, K = 3, thd = 0.2, epsilon = 1e-8, nbInit = 0,
                         nbIterInit = 3, nbIteration = 20, increaseDimension = FALSE,
                         hard = FALSE, fixedDimension = dimensions[[dims]],
                         scoring = "projection", startTik = start,
                         commonResidual = form$common, subspaceVariance = form$share)
    fit <- runEngine(input)
    if (length(dimensions[[dims]]) > 0)
      expect_identical(as.numeric(fit@dimensions), dimensions[[dims]], info = info)
    # the subspace form holds a subspace with variance outside it
    expect_identical(length(fit@subspace) > 0, form$share < 1, info = info)
    if (form$share < 1) expect_lt(ncol(fit@subspace), 7)
    if (form$common) expect_identical(length(unique(fit@residualVar)), 1L, info = info)
    expectDenseMatch(fit, d, info)
  }
})

test_that("a singular Gram matrix: the density lives on its range", {
  d <- formCurves(p = 6, seed = 4)
  # a redundant seventh basis function, the sum of the first two
  A <- cbind(diag(6), c(1, 1, 0, 0, 0, 0))
  d$basisProd <- t(A) %*% d$basisProd %*% A
  d$coefs <- cbind(d$coefs, 0)
  for (f in seq_len(nrow(formCases))) {
    form <- formCases[f, ]
    set.seed(3)
    fit <- runEngine(engineInput(d$coefs, d$basisProd, K = 2, epsilon = 1e-8, nbInit = 2,
                                 nbIterInit = 3, nbIteration = 20, scoring = "projection",
                                 commonResidual = form$common, subspaceVariance = form$share))
    expectDenseMatch(fit, d, sprintf("singular, common = %s, share = %g", form$common, form$share))
  }
})

test_that("corvalane() and predict() give the dense Gaussian's posteriors and densities in every form", {
  d <- formCurves(n = 120, seed = 2)
  data <- corvalaneData(d$coefs, d$basisProd)
  for (f in seq_len(nrow(formCases))) {
    form <- formCases[f, ]
    info <- sprintf("common = %s, share = %g", form$common, form$share)
    set.seed(7)
    fit <- corvalane(data, K = 2:3, nbInit = 3,
                     residual = if (form$common) "common" else "free", subspace = form$share)
    # the fits not chosen give their posteriors again from their parameters
    for (k in as.integer(names(fit@fits)))
      expectDenseMatch(selectK(fit, k), d, paste(info, "K =", k))
    ref <- expectDenseMatch(fit, d, info)
    # new curves: drawn near the data, scored by the same Gaussians
    newCoefs <- d$coefs[1:15, ] + matrix(rnorm(15 * 7, sd = 0.5), 15)
    p <- predict(fit, list(coefs = newCoefs))
    refNew <- denseMixture(fit, newCoefs, d$basisProd)
    logPosterior <- sweep(refNew$logf, 2L, log(as.vector(fit@priorProportions)), "+")
    expect_equal(unname(p$z), exp(logPosterior - denseLogSumExp(logPosterior)),
                 tolerance = 1e-10, info = info)
    expect_equal(p$loglik, denseLogSumExp(logPosterior), tolerance = 1e-10, info = info)
    expect_equal(unname(predict(fit)$z), ref$tik, tolerance = 1e-10, info = info)
  }
})

test_that("a common subspace puts every cluster's mean outside it at the centre of the curves", {
  d <- formCurves()
  set.seed(5)
  fit <- runEngine(engineInput(d$coefs, d$basisProd, K = 3, nbInit = 3, nbIterInit = 5,
                               nbIteration = 20, scoring = "projection", subspaceVariance = 0.95))
  L <- denseGramFactor(d$basisProd)
  U <- crossprod(L, fit@subspace)
  outside <- diag(ncol(L)) - U %*% t(U)
  expect_equal(drop(crossprod(L, fit@subspaceCentre)), colMeans(d$coefs %*% L), tolerance = 1e-10)
  for (k in 1:3)
    expect_lt(max(abs(outside %*% crossprod(L, fit@means[k, ] - fit@subspaceCentre))), 1e-10)
  # outside, the principal functions of all curves beyond the subspace, each
  # with the variance of the curves' scores on it
  z <- sweep(d$coefs %*% L, 2L, colMeans(d$coefs %*% L))
  H <- crossprod(L, fit@outsideHarmonics)
  expect_equal(crossprod(H), diag(ncol(L) - ncol(U)), tolerance = 1e-10)
  expect_lt(max(abs(crossprod(U, H))), 1e-10)
  expect_equal(fit@outsideVar, colSums((z %*% H)^2) / nrow(z), tolerance = 1e-10)
  expect_lt(max(abs(crossprod(z %*% H) / nrow(z) - diag(fit@outsideVar, ncol(H)))), 1e-10)
})
