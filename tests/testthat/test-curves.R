test_that("sampled curves are smoothed into the B-spline representation of growth", {
  d <- asCurves(berkeleyGrowth$height, argvals = berkeleyGrowth$age, nbasis = 12)
  expect_s3_class(d, "corvalaneData")
  expect_equal(unname(d$coefs), unname(berkeleyGrowth$coefs), tolerance = 1e-8)
  expect_equal(d$basisProd, unname(berkeleyGrowth$basisProd), tolerance = 1e-10)
  expect_identical(rownames(d$coefs), rownames(berkeleyGrowth$height))
  expect_identical(d$argvals, berkeleyGrowth$age)
})

test_that("a list with coefs and basisProd, such as berkeleyGrowth, is taken as it is", {
  d <- asCurves(berkeleyGrowth)
  expect_identical(d$coefs, berkeleyGrowth$coefs)
  expect_identical(d$blocks[[1]]$basis, berkeleyGrowth$basis)
  expect_error(asCurves(list(coefs = berkeleyGrowth$coefs, basisProd = diag(3))),
               "'basisProd' must be 12 x 12")
})

test_that("coefficients in a matrix of a class of its own (a table) are taken as their numbers", {
  coefs <- berkeleyGrowth$coefs
  tab <- as.table(coefs)
  d <- asCurves(list(coefs = tab, basisProd = berkeleyGrowth$basisProd))
  expect_null(oldClass(d$coefs))
  expect_identical(unname(d$coefs), unname(coefs))
  # the check of distinct curves read the table's long form
  fitOf <- function(x) {
    set.seed(1)
    corvalane(list(coefs = x, basisProd = berkeleyGrowth$basisProd), K = 2, nbInit = 2)
  }
  expect_identical(unname(clusters(fitOf(tab))), unname(clusters(fitOf(coefs))))
})

test_that("sampled curves take their points from numeric column names and a default nbasis", {
  values <- berkeleyGrowth$height
  colnames(values) <- berkeleyGrowth$age
  d <- asCurves(values)
  expect_identical(d$argvals, berkeleyGrowth$age)
  # 31 points: half of them, rounded down
  expect_identical(ncol(d$coefs), 15L)
  expect_identical(asCurves(as.data.frame(values), nbasis = 8)$argvals, berkeleyGrowth$age)
  # without names the points are the column numbers, and the reading is told
  unnamed <- unname(values)[1:20, ]
  expect_message(d <- asCurves(unnamed, nbasis = 6),
                 "^'data' read as 20 curves \\(its rows\\) at 31 equally spaced points \\(its columns\\); if its columns are the curves \\(as in fda\\), pass t\\(data\\)\n$")
  expect_identical(d$argvals, seq_len(31))
  expect_no_message(asCurves(unnamed, argvals = berkeleyGrowth$age, nbasis = 6))
  expect_no_message(asCurves(values))
})

test_that("numbers as row names and names as column names are refused with both readings", {
  # years by days, as fda's MontrealTemp: the rows are the curves
  temps <- matrix(rnorm(6 * 30), 6, dimnames = list(1961:1966, sprintf("jan%02d", 1:30)))
  expect_error(asCurves(temps),
               paste("numbers as row names \\(1961, 1962, 1963, ...\\) and names as column names",
                     "\\(jan01, jan02, jan03, ...\\), so which are its curves is not clear: if its",
                     "rows are the curves, give 'argvals', one point per column \\(30\\); if its",
                     "columns are the curves and its row names their points \\(as in fda\\), pass t\\(data\\)"))
  expect_identical(nrow(asCurves(temps, argvals = 1:30, nbasis = 6)$coefs), 6L)
})

test_that("bad sampled curves are rejected with the argument named", {
  h <- berkeleyGrowth$height
  withInf <- h
  withInf[3, 4] <- Inf
  cases <- list(
    list(data = withInf, args = list(argvals = berkeleyGrowth$age), msg = "'data'.*infinite"),
    list(data = h, args = list(argvals = berkeleyGrowth$age[-1]), msg = "'argvals'.*31 columns"),
    list(data = h, args = list(argvals = berkeleyGrowth$age, nbasis = 40), msg = "'nbasis'"),
    list(data = h, args = list(argvals = berkeleyGrowth$age, nbasis = 3), msg = "'nbasis'"),
    list(data = h[, 1:3], args = list(), msg = "4 or more distinct points"),
    list(data = data.frame(a = 1:5, b = letters[1:5]), args = list(), msg = "'data' must be numeric"),
    list(data = letters, args = list(), msg = "'data' must be an fd object"),
    list(data = list(1, 2), args = list(), msg = "'data' must be an fd object"))
  for (case in cases)
    expect_error(do.call(asCurves, c(list(case$data), case$args)), case$msg)
})

test_that("corvalaneData checks the Gram matrix and symmetrises rounding", {
  X <- matrix(rnorm(30), 10, 3)
  G <- crossprod(matrix(rnorm(9), 3)) + diag(3)
  notPsd <- diag(c(1, 1, -0.5))
  asym <- G
  asym[1, 2] <- asym[1, 2] + 0.1
  withInf <- X
  withInf[1, 1] <- Inf
  cases <- list(
    list(coefs = withInf, G = G, msg = "'coefs'.*missing or infinite"),
    list(coefs = X, G = G[1:2, 1:2], msg = "'basisProd' must be 3 x 3"),
    list(coefs = X, G = asym, msg = "'basisProd' must be symmetric"),
    list(coefs = X, G = notPsd, msg = "'basisProd' must be positive semi-definite"),
    list(coefs = X, G = matrix(0, 3, 3), msg = "'basisProd' must not be zero"),
    list(coefs = letters, G = G, msg = "'coefs' must be a numeric matrix"))
  for (case in cases) expect_error(corvalaneData(case$coefs, case$G), case$msg)
  expect_error(corvalaneData(X, G, basis = berkeleyGrowth$basis), "'basis' has 12 functions")

  rounded <- G
  rounded[1, 3] <- rounded[1, 3] * (1 + 1e-12)
  d <- corvalaneData(X, rounded)
  expect_true(isSymmetric(d$basisProd, tol = 0))
  # a singular but semi-definite Gram matrix (redundant basis) is accepted
  expect_silent(corvalaneData(X, matrix(1, 3, 3)))
  expect_output(print(d), "Curves: 10, with 3 basis coefficients")
})

test_that("an fd object gives transposed coefficients and the exact Gram matrix", {
  skip_if_not_installed("fda")
  bspline <- fda::create.bspline.basis(c(0, 2), 7)
  coefs <- matrix(rnorm(7 * 5), 7, 5, dimnames = list(NULL, paste0("c", 1:5)))
  d <- asCurves(fda::fd(coefs, bspline))
  expect_equal(d$coefs, t(coefs), ignore_attr = TRUE)
  expect_identical(rownames(d$coefs), paste0("c", 1:5))
  # Independent reference: composite Simpson rule on a fine grid.
  x <- seq(0, 2, length.out = 4001)
  w <- c(1, rep(c(4, 2), length.out = 3999), 1) * (x[2] - x[1]) / 3
  B <- fda::eval.basis(x, bspline)
  expect_equal(d$basisProd, crossprod(B, w * B), tolerance = 1e-7, ignore_attr = TRUE)
  # The Fourier basis of fda is orthonormal on its range.
  fourier <- fda::create.fourier.basis(c(0, 3), 5)
  expect_equal(asCurves(fda::fd(matrix(rnorm(25), 5), fourier))$basisProd, diag(5),
               tolerance = 1e-10)
})

test_that("several functional variables give a weighted block-diagonal Gram matrix", {
  skip_if_not_installed("fda")
  b1 <- fda::create.bspline.basis(c(0, 1), 6)
  b2 <- fda::create.fourier.basis(c(0, 1), 5)
  n <- 8
  c1 <- matrix(rnorm(6 * n), 6, n)
  c2 <- matrix(rnorm(5 * n, sd = 30), 5, n)
  fd1 <- fda::fd(c1, b1)
  fd2 <- fda::fd(c2, b2)
  G1 <- fda::eval.penalty(b1, 0)
  G2 <- diag(5)
  totalVariance <- function(C, G) {
    Cc <- scale(t(C), scale = FALSE)
    sum(diag(crossprod(Cc) %*% G)) / ncol(C)
  }

  equal <- asCurves(list(temp = fd1, rain = fd2), varWeights = "equal")
  expect_equal(equal$coefs, cbind(t(c1), t(c2)), ignore_attr = TRUE)
  expected <- matrix(0, 11, 11)
  expected[1:6, 1:6] <- G1
  expected[7:11, 7:11] <- G2
  expect_equal(equal$basisProd, expected, tolerance = 1e-12, ignore_attr = TRUE)
  expect_identical(vapply(equal$blocks, `[[`, "", "name"), c("temp", "rain"))

  scaled <- asCurves(list(fd1, fd2))
  G <- scaled$basisProd
  expect_equal(totalVariance(c1, G[1:6, 1:6]), 1, tolerance = 1e-12)
  expect_equal(totalVariance(c2, G[7:11, 7:11]), 1, tolerance = 1e-12)
  expect_equal(G[1:6, 7:11], matrix(0, 6, 5))

  fixed <- asCurves(list(fd1, fd2), varWeights = c(2, 0.5))
  # scaling the rows of a block-diagonal matrix scales its blocks
  expect_equal(fixed$basisProd, expected * rep(c(2, 0.5), c(6, 5)),
               tolerance = 1e-12, ignore_attr = TRUE)

  # one fd with two variables on a common basis
  both <- fda::fd(array(c(c1, matrix(rnorm(6 * n), 6, n)), c(6, n, 2),
                        dimnames = list(NULL, NULL, c("x", "y"))), b1)
  db <- asCurves(both, varWeights = "equal")
  expect_equal(dim(db$coefs), c(n, 12))
  expect_equal(db$basisProd[7:12, 7:12], G1, ignore_attr = TRUE)
  expect_identical(vapply(db$blocks, `[[`, "", "name"), c("x", "y"))

  expect_error(asCurves(list(fd1, fda::fd(c1[, 1:3], b1))), "same number of curves")
  expect_error(asCurves(list(fd1, fd2), varWeights = c(1, -1)), "'varWeights'")
  expect_error(asCurves(list(fd1, fd2), varWeights = "unit"), "'varWeights' must be")
  constant <- fda::fd(matrix(1, 6, n), b1)
  expect_error(asCurves(list(fd1, constant)), "has no variance")
})
