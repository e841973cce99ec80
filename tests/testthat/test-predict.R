test_that("predict() gives the fit's own posteriors on the training curves", {
  d <- growthData()
  forms <- expand.grid(residual = c("free", "common"), subspace = c(1, 0.9),
                       stringsAsFactors = FALSE)
  for (f in seq_len(nrow(forms))) {
    residual <- forms$residual[f]
    set.seed(1)
    fit <- corvalane(d, K = 2:3, residual = residual, subspace = forms$subspace[f],
                     nbInit = 3)
    expect_identical(length(fit@subspace) > 0, forms$subspace[f] < 1)
    p <- predict(fit)
    expect_equal(unname(p$z), unname(fit@tik), tolerance = 1e-8, info = residual)
    expect_identical(p$classification, as.integer(fit@cls), info = residual)
    # the same curves passed as new data
    expect_equal(predict(fit, list(coefs = d$coefs))$z, p$z, tolerance = 1e-12)
  }
})

test_that("predict() at extreme scales: the posteriors of scale 1, or a clear error", {
  d <- growthData()
  rank <- ncol(d$coefs)  # the B-spline Gram matrix is nonsingular
  fitAt <- function(s) {
    set.seed(4)
    corvalane(list(coefs = d$coefs * s, basisProd = d$basisProd), K = 2, nbInit = 2)
  }
  base <- predict(fitAt(1))
  for (e in c(-490, 490)) {
    s <- 2^e
    p <- predict(fitAt(s))
    expect_equal(p$z, base$z, tolerance = 1e-10, info = paste("scale 2 ^", e))
    # a density over `rank` dimensions
    expect_equal(p$loglik, base$loglik - rank * e * log(2), tolerance = 1e-10,
                 info = paste("scale 2 ^", e))
  }
  # variances near 1e310 or 1e-320 cannot be held in a double
  for (s in c(1e-160, 1e155))
    expect_error(predict(fitAt(s)), "beyond the range of double precision", info = s)
})

test_that("predict() classifies held-out curves as well as the fit classifies its own", {
  set.seed(21)
  p <- 8
  group <- rep(1:3, length.out = 600)
  centres <- matrix(rnorm(3 * p, sd = 2), 3, p)
  modes <- matrix(rnorm(3 * p), 3, p)
  X <- centres[group, ] + rnorm(600, sd = 1.5) * modes[group, ] +
    matrix(rnorm(600 * p, sd = 0.5), 600)
  G <- diag(p) + 0.2
  train <- 1:300
  set.seed(1)
  fit <- corvalane(corvalaneData(X[train, ], G), K = 3, nbInit = 5)
  own <- adjustedRand(clusters(fit), group[train])
  held <- adjustedRand(predict(fit, list(coefs = X[-train, ]))$classification, group[-train])
  expect_gt(own, 0.8)
  expect_gte(held, own - 0.05)
})

test_that("predict() refuses the eigenvector scoring and new data in another basis", {
  d <- growthData()
  set.seed(1)
  eig <- corvalane(d, K = 2, scoring = "eigenvector", nbInit = 2)
  expect_error(predict(eig), "scoring = \"projection\"")
  fit <- corvalane(d, K = 2, nbInit = 2)
  expect_error(predict(fit, list(coefs = d$coefs[, -1])), "12 basis coefficients")
  expect_error(predict(fit, matrix(1, 3, 5)), "needs 'argvals'")
  bare <- corvalane(list(coefs = d$coefs, basisProd = d$basisProd), K = 2, nbInit = 2)
  expect_error(predict(bare, matrix(1, 3, 5)), "needs a fit of curves smoothed from values")
  for (wrong in list(d$coefs > 0, d$coefs + 0i, array(as.character(d$coefs), dim(d$coefs))))
    expect_error(predict(fit, list(coefs = wrong)),
                 sprintf("numeric basis coefficients, not %s values", typeof(wrong)), fixed = TRUE)
})

test_that("predict() smooths new sampled curves in the fit's basis", {
  s <- sampledCurves(n = 20)
  set.seed(1)
  fit <- corvalane(s$values, argvals = s$argvals, K = 2, nbasis = 8, nbInit = 3)
  p <- predict(fit, s$values)
  expect_equal(unname(p$z), unname(fit@tik), tolerance = 1e-8)
})

test_that("predict() gives the same bits on any number of threads", {
  # 3000 curves: six blocks of rows, shared among the threads
  many <- formCurves(n = 3000, p = 6, seed = 6)
  many <- corvalaneData(many$coefs, many$basisProd)
  set.seed(6)
  fit <- corvalane(many, K = 3, nbInit = 2, nbIteration = 30)  # predict() takes the option
  previous <- options(Corvalane.threads = 1)
  on.exit(options(previous))
  one <- predict(fit, list(coefs = many$coefs))
  for (threads in c(2, 4)) {
    options(Corvalane.threads = threads)
    expect_identical(withThreadsOnSmallData(predict(fit, list(coefs = many$coefs))), one,
                     info = threads)
  }
})
