test_that("the PCA entry point matches direct linear algebra", {
  d <- twoGroupCurves(n = 30, p = 5)
  set.seed(3)
  w <- runif(30, 0.5, 2)
  res <- .Call(mfpcaCpp, engineInput(d$coefs, d$basisProd), 4L, w)
  ref <- directPca(d$coefs, d$basisProd, w)

  # exactly these four, in this order, for an input without the slot that
  # asks for more
  expect_named(res, c("scores", "varprop", "values", "harmonics"))
  expect_equal(dim(res$scores), c(30L, 4L))
  expect_equal(dim(res$harmonics), c(5L, 4L))
  expect_null(attributes(res$values))
  expect_null(attributes(res$varprop))
  expect_equal(res$values, ref$values[1:4], tolerance = 1e-10)
  expect_equal(res$varprop, ref$varprop[1:4], tolerance = 1e-10)
  for (q in 1:4) expect_true(sameUpToSign(res$scores[, q], ref$vectors[, q], 1e-8))

  # Harmonics: eigenvectors of S W with the same eigenvalues.
  mu <- colSums(d$coefs * w / sum(w))
  Xc <- sweep(d$coefs, 2, mu)
  S <- crossprod(Xc * sqrt(w / sum(w)))
  for (q in 1:4) {
    h <- res$harmonics[, q]
    expect_equal(sqrt(sum(h^2)), 1, tolerance = 1e-12)
    expect_equal(drop(S %*% d$basisProd %*% h), res$values[q] * h, tolerance = 1e-8)
  }
})

test_that("the PCA routine scores every curve on harmonics of unit norm and fixed sign", {
  d <- twoGroupCurves(n = 40, p = 6)
  W <- crossprod(matrix(c(2, 1, 0, 0, 0, 0), 6, 6) + diag(6))  # not diagonal
  w <- c(0, rep(1, 19), rep(3, 20))  # a curve of weight 0 is scored too
  # near the top of the double range the engine works at a power-of-two
  # scale and scales the mean and the scores back
  for (scale in c(1, 2^500)) {
    X <- d$coefs * scale
    res <- .Call(RcorvalaPca, X, W, 3L, w)
    expect_named(res, c("scores", "varprop", "values", "harmonics", "orientedHarmonics",
                        "harmonicScores", "mean"))
    # its first four results are the entry point's
    expect_identical(res[1:4], .Call(mfpcaCpp, engineInput(X, W), 3L, w))
    H <- res$orientedHarmonics
    mu <- colSums(X * (w / sum(w)))
    expect_equal(res$mean, mu, tolerance = 1e-12, info = scale)
    expect_equal(colSums(H * (W %*% H)), rep(1, 3), tolerance = 1e-10, info = scale)
    expect_true(all(apply(H, 2, function(h) h[which.max(abs(h))] > 0)), info = scale)
    for (q in 1:3)
      expect_true(sameUpToSign(H[, q], res$harmonics[, q] / sqrt(sum(res$harmonics[, q] *
                                                                  (W %*% res$harmonics[, q]))),
                               1e-10), info = paste(scale, q))
    reference <- (X - rep(mu, each = nrow(X))) %*% W %*% H
    expect_equal(res$harmonicScores / scale, reference / scale, tolerance = 1e-10, info = scale)
  }
})

test_that("the PCA entry point is found by name and by its registered symbol", {
  d <- twoGroupCurves(n = 10, p = 3)
  input <- engineInput(d$coefs, d$basisProd)
  byName <- .Call("mfpcaCpp", input, 2L, rep(1, 10), PACKAGE = "Corvalane")
  bySymbol <- .Call(mfpcaCpp, input, 2L, rep(1, 10))
  expect_identical(byName, bySymbol)
  expect_true(is.loaded("mfpcaCpp", PACKAGE = "Corvalane"))
  expect_true(is.loaded("RcorvalaMain", PACKAGE = "Corvalane"))
})

test_that("inputs are converted as R would coerce them", {
  d <- twoGroupCurves(n = 12, p = 4)
  input <- engineInput(d$coefs, d$basisProd)
  ncomp <- function(x) ncol(.Call(mfpcaCpp, input, x, rep(1, 12))$scores)
  expect_equal(ncomp(3), 3)
  expect_error(ncomp(2.9), "nbComponents must be a whole number, not 2.9", fixed = TRUE)
  expect_equal(ncomp(TRUE), 1)
  expect_equal(ncomp(3L), 3)

  integerInput <- engineInput(round(d$coefs * 10), d$basisProd)
  storage.mode(integerInput@coefs) <- "integer"
  doubleInput <- engineInput(round(d$coefs * 10) + 0, d$basisProd)
  expect_equal(.Call(mfpcaCpp, integerInput, 2L, 1:12),
               .Call(mfpcaCpp, doubleInput, 2L, as.numeric(1:12)))
})

test_that("malformed calls give the boundary's messages", {
  d <- twoGroupCurves(n = 12, p = 4)
  input <- engineInput(d$coefs, d$basisProd)
  setClass("PcaInputWithoutThd", representation(coefs = "matrix", basisProd = "matrix", K = "numeric"),
           where = environment())
  noThd <- new("PcaInputWithoutThd", coefs = d$coefs, basisProd = d$basisProd, K = 1)
  withSlot <- function(name, value) { x <- input; slot(x, name, check = FALSE) <- value; x }
  cases <- list(
    list(list(d$coefs), 2L, rep(1, 12), "not an S4 object"),
    list(1:3, 2L, rep(1, 12), "not an S4 object"),
    list(input, c(1L, 2L), rep(1, 12), "expecting a single value"),
    list(input, "two", rep(1, 12), "not compatible with INTSXP"),
    list(input, 2L, letters[1:12], "not compatible with REALSXP"),
    list(withSlot("coefs", as.vector(d$coefs)), 2L, rep(1, 12), "not a matrix"),
    list(withSlot("coefs", matrix("a", 12, 4)), 2L, rep(1, 12), "not compatible with REALSXP"),
    list(noThd, 2L, rep(1, 12), "no such slot"),
    list(input, 2L, rep(1, 11), "weights has 11 entries"),
    list(input, 2L, c(-1, rep(1, 11)), "weights must not be negative"),
    list(input, 2L, c(NA, rep(1, 11)), "weights has missing values"),
    list(input, 0L, rep(1, 12), "nbComponents must be at least 1"),
    list(input, NA_integer_, rep(1, 12), "nbComponents must be at least 1"),
    list(withSlot("basisProd", diag(3)), 2L, rep(1, 12), "basisProd must be 4 x 4")
  )
  for (case in cases)
    expect_error(.Call(mfpcaCpp, case[[1]], case[[2]], case[[3]]), case[[4]], fixed = TRUE)
})

test_that("a PCA with no positive weight returns empty results with dimensions", {
  d <- twoGroupCurves(n = 8, p = 3)
  res <- .Call(mfpcaCpp, engineInput(d$coefs, d$basisProd), 2L, rep(0, 8))
  expect_equal(dim(res$scores), c(8L, 0L))
  expect_length(res$values, 0)
  expect_length(res$varprop, 0)
  expect_equal(dim(res$harmonics), c(3L, 2L))
  expect_named(res, c("scores", "varprop", "values", "harmonics"))
})

test_that("an input of the four slots the PCA reads gets its four results", {
  d <- twoGroupCurves(n = 12, p = 4)
  setClass("PcaInputOfFourSlots", where = environment(),
           representation(coefs = "matrix", basisProd = "matrix", K = "numeric", thd = "numeric"))
  four <- new("PcaInputOfFourSlots", coefs = d$coefs, basisProd = d$basisProd, K = 3, thd = 0.2)
  res <- .Call(mfpcaCpp, four, 2L, rep(1, 12))
  expect_named(res, c("scores", "varprop", "values", "harmonics"))
  expect_identical(res, .Call(mfpcaCpp, engineInput(d$coefs, d$basisProd), 2L, rep(1, 12)))
})

test_that("many equally weighted curves are all kept", {
  set.seed(5)
  n <- 10000
  X <- matrix(rnorm(n * 3), n) %*% diag(c(3, 2, 1))
  res <- .Call(mfpcaCpp, engineInput(X, diag(3)), 3L, rep(1, n))
  expect_equal(res$values, eigen(cov(X) * (n - 1) / n)$values, tolerance = 1e-10)
  expect_true(all(res$scores != 0))
})
