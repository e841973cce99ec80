# How sampled curves are read: which layout is expected, how many B-splines
# the points allow, curves with missing values, arguments that a form of data
# would ignore, and the classes of the funData package.

test_that("a matrix that looks like curves in columns stops and suggests t()", {
  s <- sampledCurves(n = 20)              # 40 curves x 30 points
  tall <- unname(t(s$values))             # fda's layout: 30 points x 40 curves
  wide <- unname(s$values[1:10, ])        # 10 curves x 30 points
  cases <- list(
    list(data = unname(s$values), args = list(), msg = "more rows \\(40\\) than columns \\(30\\)"),
    list(data = as.data.frame(unname(s$values)), args = list(), msg = "more rows \\(40\\)"),
    list(data = tall, args = list(argvals = s$argvals), msg = "one point per row .*pass t\\(data\\)"),
    list(data = tall[, 1:10], args = list(), msg = "pass t\\(data\\)"))
  for (case in cases)
    expect_error(do.call(asCurves, c(list(case$data), case$args)), case$msg)
  # more curves than points is fine once the points are given, or named
  expect_identical(nrow(asCurves(s$values, argvals = s$argvals)$coefs), 40L)
  named <- s$values
  colnames(named) <- s$argvals
  expect_equal(asCurves(named)$argvals, s$argvals, tolerance = 1e-12)
  expect_identical(nrow(asCurves(wide)$coefs), 10L)
  expect_identical(nrow(asCurves(t(tall), argvals = s$argvals)$coefs), 40L)
})

# Reference: the least-squares design has full rank, judged by its singular
# values and by the QR decomposition that the smoothing uses (which alone can
# miss an exactly singular design).
determined <- function(x, m) {
  B <- splines::splineDesign(bsplineBasis(range(x), m)$knots, x, ord = 4)
  d <- svd(B, 0, 0)$d
  min(d) > 1e-10 * max(d) && qr(B)$rank == m
}

test_that("the nbasis message gives the largest basis the points determine", {
  days <- 1:365
  expect_true(determined(days, 360))
  expect_false(determined(days, 361))
  values <- matrix(sin(days / 58), 2, 365, byrow = TRUE) + c(0, 1)
  expect_error(asCurves(values, argvals = days, nbasis = 365),
               "'nbasis' must be from 4 to 360, .*365 distinct sampling points")
  expect_identical(ncol(asCurves(values, argvals = days, nbasis = 360)$coefs), 360L)

  age <- berkeleyGrowth$age
  expect_true(determined(age, 29))
  expect_false(determined(age, 30))
  expect_error(asCurves(berkeleyGrowth$height, nbasis = 30), "from 4 to 29")
  expect_error(asCurves(berkeleyGrowth$height, nbasis = 2), "from 4 to 29, .* not 2")
  expect_error(asCurves(berkeleyGrowth$height, nbasis = 6.5), "single whole number")
})

test_that("the largest determined basis agrees with the rank of the design", {
  set.seed(4)
  for (r in 1:25) {
    x <- sort(unique(round(runif(sample(5:40, 1))^2, 3)))
    ranks <- vapply(4:length(x), function(m) determined(x, m), logical(1))
    expected <- if (any(ranks)) max((4:length(x))[ranks]) else 3L
    expect_identical(largestNbasis(x, range(x)), as.integer(expected), label = deparse(x))
  }
  # nine of ten points in the first of six knot intervals: 5 B-splines at most
  expect_identical(largestNbasis(c(seq(0, 1.9, length.out = 9), 10), c(0, 10)), 5L)
})

test_that("curves with missing values are fitted on their observed points", {
  s <- sampledCurves(n = 5)
  values <- s$values
  values[2, c(3, 17, 18)] <- NA
  values[7, 1:4] <- NA
  values[9, c(3, 17, 18)] <- NA           # the pattern of curve 2
  d <- asCurves(values, argvals = s$argvals, nbasis = 8)
  complete <- asCurves(s$values[-c(2, 7, 9), ], argvals = s$argvals, nbasis = 8)
  expect_equal(d$coefs[-c(2, 7, 9), ], complete$coefs, tolerance = 1e-12)
  # reference: ordinary least squares of each curve on its observed points
  B <- bsplineEval(d$blocks[[1]]$basis, s$argvals)
  for (i in c(2, 7, 9)) {
    seen <- !is.na(values[i, ])
    expect_equal(d$coefs[i, ], unname(stats::lm.fit(B[seen, ], values[i, seen])$coefficients),
                 tolerance = 1e-10)
  }
})

test_that("a curve too sparse for the basis stops with what to do", {
  h <- berkeleyGrowth$height
  h[5, 1:25] <- NA                        # girl05 keeps the last 6 ages
  expect_error(asCurves(h, nbasis = 12),
               "1 curve of 'data' \\(girl05\\) has too few observed points to determine 12 B-splines: use nbasis = 4 or less")
  expect_identical(ncol(asCurves(h, nbasis = 4)$coefs), 4L)
  h[7:8, ] <- NA
  expect_error(asCurves(h, nbasis = 12), "3 curves of 'data' \\(girl05, girl07, girl08\\) have .* drop them or smooth")
})

test_that("arguments that only apply to sampled curves are refused with other forms", {
  d <- growthData()
  cases <- list(
    list(data = d, args = list(nbasis = 10), msg = "'nbasis' applies only to a matrix .*corvalaneData"),
    list(data = berkeleyGrowth, args = list(argvals = 1:12), msg = "'argvals' applies only .*coefs and basisProd"))
  if (requireNamespace("fda", quietly = TRUE)) {
    fdobj <- fda::fd(t(berkeleyGrowth$coefs), fda::create.bspline.basis(c(1, 18), 12))
    cases <- c(cases, list(
      list(data = fdobj, args = list(nbasis = 10), msg = "'nbasis' applies only .*an fd object"),
      list(data = fdobj, args = list(argvals = berkeleyGrowth$age, nbasis = 10),
           msg = "'argvals' and 'nbasis' apply only .*leave them out"),
      list(data = list(a = fdobj, b = fdobj), args = list(argvals = 1:3),
           msg = "a list of fd objects")))
  }
  for (case in cases) {
    expect_error(do.call(asCurves, c(list(case$data), case$args)), case$msg)
    expect_error(do.call(corvalane, c(list(case$data, K = 2), case$args)), case$msg)
  }
})

test_that("missing coefficients of an fd object say how to get complete ones", {
  skip_if_not_installed("fda")
  cf <- t(berkeleyGrowth$coefs)
  cf[2, 3] <- NA
  fdobj <- fda::fd(cf, fda::create.bspline.basis(c(1, 18), 12))
  expect_error(asCurves(fdobj), "1 missing or infinite coefficients .*smooth each curve on its observed points")
})

test_that("funData curves are smoothed like the matrix of their values", {
  skip_if_not_installed("funData")
  g <- berkeleyGrowth
  heights <- funData::funData(g$age, unname(g$height))
  viaFunData <- asCurves(heights, nbasis = 12)
  expect_equal(viaFunData$coefs, g$coefs, tolerance = 1e-8, ignore_attr = TRUE)
  expect_equal(viaFunData$basisProd, g$basisProd, tolerance = 1e-10, ignore_attr = TRUE)
  expect_error(asCurves(heights, argvals = g$age), "funData object, which holds its own sampling points")

  # irregular sampling: each curve on its own points, as the matrix with NA
  values <- unname(g$height)
  values[3, 5:9] <- NA
  values[10, c(1, 31)] <- NA
  irregular <- funData::irregFunData(
    argvals = lapply(seq_len(93), function(i) g$age[!is.na(values[i, ])]),
    X = lapply(seq_len(93), function(i) values[i, !is.na(values[i, ])]))
  expect_equal(asCurves(irregular, nbasis = 12)$coefs,
               asCurves(values, argvals = g$age, nbasis = 12)$coefs, tolerance = 1e-12)

  # a point observed twice by one curve: both observations count, as least
  # squares on all of that curve's observations has it
  set.seed(3)
  times <- lapply(1:6, function(i) sort(runif(15)))
  times[[2]] <- sort(c(times[[2]], times[[2]][c(4, 9)]))
  observed <- lapply(times, function(t) sin(6 * t) + rnorm(length(t), sd = 0.3))
  repeated <- asCurves(funData::irregFunData(argvals = times, X = observed), nbasis = 6)
  design <- function(t) bsplineEval(repeated$blocks[[1]]$basis, t)
  for (i in 1:2)
    expect_equal(unname(repeated$coefs[i, ]), unname(qr.coef(qr(design(times[[i]])), observed[[i]])),
                 tolerance = 1e-10)
  expect_equal(repeated$argvals, sort(unique(unlist(times))))

  image <- funData::funData(list(1:5, 1:4), array(rnorm(3 * 20), c(3, 5, 4)))
  expect_error(asCurves(image), "2-dimensional domain")
})

test_that("multiFunData gives one weighted block per element", {
  skip_if_not_installed("funData")
  g <- berkeleyGrowth
  velocity <- t(apply(g$height, 1, diff)) / rep(diff(g$age), each = 93)
  both <- funData::multiFunData(height = funData::funData(g$age, unname(g$height)),
                                velocity = funData::funData(g$age[-1], unname(velocity)))
  d <- asCurves(both, nbasis = c(12, 8))
  expect_identical(vapply(d$blocks, `[[`, "", "name"), c("height", "velocity"))
  expect_identical(lapply(d$blocks, `[[`, "columns"), list(1:12, 13:20))
  expect_equal(d$coefs[, 1:12], unname(g$coefs), tolerance = 1e-8)
  # each variable scaled to unit total variance (the default varWeights)
  G <- d$basisProd
  for (cols in list(1:12, 13:20)) {
    centred <- scale(d$coefs[, cols], scale = FALSE)
    expect_equal(sum(diag(crossprod(centred) %*% G[cols, cols])) / 93, 1, tolerance = 1e-10)
  }
  expect_equal(G[1:12, 13:20], matrix(0, 12, 8))
  expect_identical(ncol(asCurves(both, nbasis = 6)$coefs), 12L)
  expect_error(asCurves(both, nbasis = c(6, 6, 6)), "one per element .*\\(2\\); it has 3")

  set.seed(1)
  fit <- corvalane(both, K = 2, nbasis = c(12, 8), nbInit = 2)
  expect_identical(dim(fit@tik), c(93L, 2L))
  expect_true(drawsWithoutError(plot(fit, ylab = c("height (cm)", "velocity (cm/year)"))))
  pca <- mfpca(both, nbComponents = 2, nbasis = 8)
  expect_named(pca$harmonicFunctions, c("height", "velocity"))
  expect_identical(dim(pca$harmonicFunctions$velocity(c(2, 10))), c(2L, 2L))
})
