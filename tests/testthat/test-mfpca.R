# Weighted functional PCA by plain linear algebra: with G = R'R, the
# harmonics beta solve S G beta = lambda beta, i.e. y = R beta is an
# eigenvector of R S R'; beta' G beta = y'y = 1.
referencePca <- function(X, G, w) {
  w <- w / sum(w)
  mu <- colSums(X * w)
  Xc <- sweep(X, 2, mu)
  S <- crossprod(Xc, w * Xc)
  R <- chol(G)
  e <- eigen(R %*% S %*% t(R), symmetric = TRUE)
  harmonics <- backsolve(R, e$vectors)
  list(values = e$values, varprop = e$values / sum(e$values),
       harmonics = harmonics, scores = Xc %*% G %*% harmonics, w = w)
}

expectMatchesReference <- function(pca, ref, q, tol) {
  expect_equal(pca$values, ref$values[1:q], tolerance = tol)
  expect_equal(pca$varprop, ref$varprop[1:q], tolerance = tol)
  for (j in 1:q) {
    expect_true(equalUpToSign(pca$harmonics[, j], ref$harmonics[, j], tol))
    expect_true(equalUpToSign(pca$scores[, j], ref$scores[, j], tol * max(abs(ref$scores[, j]))))
  }
}

test_that("mfpca matches plain linear algebra with equal weights", {
  pca <- mfpca(growthData(), nbComponents = 4)
  ref <- referencePca(berkeleyGrowth$coefs, berkeleyGrowth$basisProd, rep(1, 93))
  expectMatchesReference(pca, ref, 4, 1e-6)
  # what users expect of scores and harmonics
  weightedVariance <- colSums(pca$scores^2) / 93 - (colSums(pca$scores) / 93)^2
  expect_equal(weightedVariance, pca$values, tolerance = 1e-8, ignore_attr = TRUE)
  expect_equal(crossprod(pca$harmonics, berkeleyGrowth$basisProd %*% pca$harmonics), diag(4),
               tolerance = 1e-8, ignore_attr = TRUE)
  expect_true(all(apply(pca$harmonics, 2, function(h) h[which.max(abs(h))] > 0)))
  expect_equal(pca$mean, colMeans(berkeleyGrowth$coefs), ignore_attr = TRUE)
  expect_identical(colnames(pca$scores), paste0("PC", 1:4))
  expect_identical(rownames(pca$scores), rownames(berkeleyGrowth$coefs))
})

test_that("mfpca matches plain linear algebra with unequal weights and a full Gram matrix", {
  set.seed(4)
  n <- 15
  p <- 5
  X <- matrix(rnorm(n * p), n, p) %*% diag(c(3, 2, 1.5, 1, 0.5))
  G <- crossprod(matrix(rnorm(p * p), p)) / p + diag(0.3, p)
  w <- runif(n, 0.2, 3)
  pca <- mfpca(corvalaneData(X, G), nbComponents = 3, weights = w)
  ref <- referencePca(X, G, w)
  expectMatchesReference(pca, ref, 3, 1e-6)
  wn <- w / sum(w)
  centred <- sweep(pca$scores, 2, colSums(pca$scores * wn))
  expect_equal(colSums(wn * centred^2), pca$values, tolerance = 1e-8, ignore_attr = TRUE)
  expect_equal(pca$weights, wn)
  # weights need not sum to 1
  expect_equal(mfpca(corvalaneData(X, G), 3, weights = 10 * w)$values, pca$values,
               tolerance = 1e-10)
})

test_that("the harmonics are returned as functions of unit L2 norm", {
  pca <- mfpca(berkeleyGrowth$height, nbComponents = 3, argvals = berkeleyGrowth$age, nbasis = 12)
  h <- pca$harmonicFunctions
  expect_true(is.function(h))
  at <- c(1, 4.5, 12, 18)
  expect_equal(h(at), bsplineEval(berkeleyGrowth$basis, at) %*% pca$harmonics,
               tolerance = 1e-12, ignore_attr = TRUE)
  for (j in 1:3) {
    squared <- stats::integrate(function(x) h(x)[, j]^2, 1, 18, subdivisions = 500L,
                                rel.tol = 1e-10)$value
    expect_equal(squared, 1, tolerance = 1e-6)
  }

  skip_if_not_installed("fda")
  b <- fda::create.bspline.basis(c(1, 18), 12)
  fdobj <- fda::smooth.basis(berkeleyGrowth$age, t(berkeleyGrowth$height), b)$fd
  pfd <- mfpca(fdobj, nbComponents = 3)
  expect_s3_class(pfd$harmonicFunctions, "fd")
  expect_equal(unname(pfd$harmonicFunctions$coefs), unname(pfd$harmonics))
  # inner products of the harmonics by Simpson's rule on a fine grid
  x <- seq(1, 18, length.out = 4001)
  simpson <- c(1, rep(c(4, 2), length.out = 3999), 1) * (x[2] - x[1]) / 3
  values <- fda::eval.fd(x, pfd$harmonicFunctions)
  expect_equal(crossprod(values, simpson * values), diag(3), tolerance = 1e-7,
               ignore_attr = TRUE)

  fd2 <- fda::fd(fdobj$coefs * 2 + 1, b)
  multi <- mfpca(list(a = fdobj, b = fd2), nbComponents = 2)
  expect_named(multi$harmonicFunctions, c("a", "b"))
  expect_identical(nrow(multi$harmonics), 24L)
  expect_null(mfpca(corvalaneData(berkeleyGrowth$coefs, berkeleyGrowth$basisProd), 2)$harmonicFunctions)
})

test_that("mfpca checks its arguments and keeps at most what the curves span", {
  d <- growthData()
  cases <- list(
    list(args = list(nbComponents = 0), msg = "'nbComponents' must be at least 1"),
    list(args = list(nbComponents = 1.5), msg = "'nbComponents' must be a single whole number"),
    list(args = list(weights = rep(1, 92)), msg = "'weights'.*one number per curve \\(93\\); it has 92"),
    list(args = list(weights = c(-1, rep(1, 92))), msg = "'weights' must be finite, non-negative"),
    list(args = list(weights = c(NA, rep(1, 92))), msg = "'weights' must be finite"),
    list(args = list(weights = rep(0, 93)), msg = "not all zero"))
  for (case in cases) expect_error(do.call(mfpca, c(list(d), case$args)), case$msg)

  few <- mfpca(corvalaneData(berkeleyGrowth$coefs[1:4, ], berkeleyGrowth$basisProd), nbComponents = 10)
  q <- length(few$values)
  expect_lte(q, 4)
  expect_identical(ncol(few$scores), q)
  expect_identical(ncol(few$harmonics), q)
  many <- mfpca(d, nbComponents = 50)
  expect_identical(length(many$values), 12L)
  expect_equal(sum(many$varprop), 1, tolerance = 1e-10)
})

test_that("mfpca prints its eigenvalues and plots the scree and the harmonics", {
  pca <- mfpca(berkeleyGrowth$height, nbComponents = 3, argvals = berkeleyGrowth$age, nbasis = 12)
  expect_output(print(pca), "Functional PCA of 93 curves \\(12 basis coefficients\\)")
  expect_output(print(pca), "cumulative")
  expect_true(drawsWithoutError(plot(pca)))
  expect_true(drawsWithoutError(plot(pca, type = "harmonics", main = "growth")))
  expect_true(drawsWithoutError(plot(mfpca(corvalaneData(berkeleyGrowth$coefs, berkeleyGrowth$basisProd), 2),
                                     type = "harmonics")))
  expect_error(plot(pca, type = "curves"), "'type' must be one of")
})

test_that("mfpca warns where a result is undefined or an argument is ignored", {
  constant <- corvalaneData(matrix(1, 10, 4), diag(4))
  expect_warning(pca <- mfpca(constant, 2), "proportions of variance are not defined")
  expect_true(all(is.nan(pca$varprop)))
  expect_warning(mfpca(growthData(), 2, varWeights = -1), "'varWeights' is ignored")
  set.seed(2)
  tiny <- corvalaneData(matrix(rnorm(40), 10) * 1e-200, diag(4))
  expect_warning(pca <- mfpca(tiny, 2), "below the range of double precision")
  expect_true(all(pca$varprop > 0))
})
