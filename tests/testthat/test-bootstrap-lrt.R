# bootstrapLRT(): the statistic of the fit's own fits, bootstrap p-values,
# the power on well-separated clusters, reproducibility on every plan.

# Two clusters of curves in 6 coefficients, apart by a few of their spreads.
twoClusterFit <- function() {
  d <- separatedCurves(K = 2, n = 120, p = 6, spread = 1.5, sd = 0.6, seed = 11)
  corvalane(corvalaneData(d$coefs, d$basisProd), K = 1:3, nbInit = 3, residual = "common",
            subspace = 1)
}

test_that("the statistic is twice the log-likelihood ratio of the fit's own fits, in its form", {
  set.seed(1)
  fit <- corvalane(growthData(), K = 1:3, nbInit = 3, subspace = 1)
  set.seed(2)
  test <- bootstrapLRT(fit, K = 1:2, nboot = 9, form = "common residual", nbInit = 2)
  expect_s3_class(test, "corvalaneLRT")
  ll <- function(k, form) as.numeric(logLik(selectK(fit, k, form = form)))
  # one cluster has one residual variance: K = 1 is its only fit
  expected <- c(2 * (ll(2, "common residual") - ll(1, "own residual")),
                2 * (ll(3, "common residual") - ll(2, "common residual")))
  expect_equal(unname(test$statistic), expected, tolerance = 1e-12)
  expect_identical(names(test$statistic), c("1 vs 2", "2 vs 3"))
  expect_identical(test$form, "common residual, whole space")
  expect_identical(dim(test$boot), c(9L, 2L))
  # (1 + #{boot >= observed}) / (1 + replicates), in (0, 1]
  fitted <- colSums(!is.na(test$boot))
  expect_equal(test$p.value, (1 + colSums(test$boot >= rep(test$statistic, each = 9), na.rm = TRUE)) /
                 (1 + fitted))
  expect_true(all(test$p.value > 0 & test$p.value <= 1))
  # the form of the chosen fit by default
  chosen <- bootstrapLRT(fit, K = fit@K, nboot = 2, nbInit = 1)
  expect_identical(chosen$form, glance(fit)$form)
  expect_output(print(test), "1 vs 2")
})

test_that("a replicate is the statistic of corvalane() on curves simulate() draws, fitted as the data were", {
  # the growth curves, whose fits of 3 clusters gain from the moves
  set.seed(1)
  fit <- corvalane(growthData(), K = 1:4, nbInit = 3)
  ns <- asNamespace("Corvalane")
  form <- ns$lrtForm(fit, NULL)
  form$name <- ns$formName(form)
  observed <- ns$lrtObserved(fit, 2L, form)
  nulls <- list(list(fit = ns$slimFit(observed$null), forms = observed$forms))
  options <- ns$lrtOptions(fit, list())
  # a draw on which the fits of 3 clusters end higher with K = 1 and 4 fitted beside
  set.seed(25)
  state <- .Random.seed
  replicate <- ns$lrtReplicate(list(test = 1L, boot = 1L), nulls, 2L, options,
                               reporter = function(...) NULL)
  # by hand: the same draws, then the call that made the fit, all its K
  assign(".Random.seed", state, envir = globalenv())
  curves <- simulate(selectK(fit, 2))
  refit <- corvalane(curves, K = 1:4, nbInit = 3)
  expected <- 2 * (as.numeric(logLik(selectK(refit, 3, form = form$name))) -
                     as.numeric(logLik(selectK(refit, 2, form = form$name))))
  expect_equal(replicate, expected, tolerance = 1e-12)
})

test_that("on curves drawn from two clusters, 1 against 2 rejects and 2 against 3 mostly does not", {
  fit <- twoClusterFit()
  pValues <- sapply(1:3, function(s) {
    curves <- simulate(selectK(fit, 2), seed = s)
    set.seed(s)
    refit <- corvalane(curves, K = 1:3, nbInit = 3, residual = "common", subspace = 1)
    bootstrapLRT(refit, K = 1:2, nboot = 19)$p.value
  })
  # the smallest p-value 19 replicates give, each time
  expect_equal(unname(pValues[1, ]), rep(1 / 20, 3))
  expect_gte(sum(pValues[2, ] > 0.1), 2)
})

test_that("set.seed() gives the same test under a sequential and a multisession plan", {
  fit <- twoClusterFit()
  set.seed(3)
  first <- bootstrapLRT(fit, K = 1:2, nboot = 5, nbInit = 2)
  afterFirst <- .Random.seed
  set.seed(3)
  expect_identical(bootstrapLRT(fit, K = 1:2, nboot = 5, nbInit = 2), first)
  # the caller's generator advances as by one sample.int() draw
  set.seed(3)
  invisible(sample.int(.Machine$integer.max, 1L))
  expect_identical(afterFirst, .Random.seed)
  # the first test's replicates do not depend on the second test being run
  set.seed(3)
  alone <- bootstrapLRT(fit, K = 1, nboot = 5, nbInit = 2)
  expect_identical(alone$boot[, 1], first$boot[, 1])
  skip_on_cran()
  skip_if_not_installed("future.apply")
  oldPlan <- future::plan()
  on.exit(future::plan(oldPlan), add = TRUE)
  future::plan("multisession", workers = 2)
  set.seed(3)
  expect_identical(bootstrapLRT(fit, K = 1:2, nboot = 5, nbInit = 2), first)
  expect_identical(.Random.seed, afterFirst)
})

test_that("progress ticks once per replicate, not per fit inside it", {
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  fit <- twoClusterFit()
  n <- 0L
  withCallingHandlers(bootstrapLRT(fit, K = 1:2, nboot = 3, nbInit = 1),
                      progression = function(c) if (identical(c$type, "update")) n <<- n + 1L)
  expect_identical(n, 6L)
})

test_that("the plot draws a histogram per test with the observed statistic", {
  fit <- twoClusterFit()
  set.seed(4)
  test <- bootstrapLRT(fit, K = 1:2, nboot = 9, nbInit = 2)
  expect_true(drawsWithoutError(plot(test)))
  expect_true(drawsWithoutError(plot(test, K = 2)))
  expect_error(plot(test, K = 3), "'K' must be among the values tested")
})

test_that("bootstrapLRT() refuses tests the fit cannot make and options it cannot take", {
  fit <- twoClusterFit()
  expect_error(bootstrapLRT(fit), "'K' must give the numbers of clusters")
  expect_error(bootstrapLRT(fit, K = 0), "'K' must be whole numbers of at least 1")
  expect_error(bootstrapLRT(fit, K = 3, nboot = 2), "no fit of K = 4 \\(its K are 1:3\\)")
  expect_error(bootstrapLRT(fit, K = 1, nboot = 0), "'nboot' must be at least 1")
  expect_error(bootstrapLRT(fit, K = 1, form = "own residual"), "'form' must be one of the forms fitted")
  expect_error(bootstrapLRT(fit, K = 1, residual = "free"), "'residual' cannot change for the replicates")
  expect_error(bootstrapLRT(fit, K = 1, nbInt = 2), "'nbInt' is not a fitting option")
  expect_error(bootstrapLRT(fit, 1, 5, NULL, 2), "must be named")
  set.seed(1)
  eigen <- corvalane(growthData(), K = 1:2, nbInit = 2, scoring = "eigenvector")
  expect_error(bootstrapLRT(eigen, K = 1), "scoring = \"projection\"")
  set.seed(1)
  d <- growthData()
  semi <- corvalane(d, K = 1:2, nbInit = 2, known = c(1, rep(NA, nrow(d$coefs) - 1)))
  expect_error(bootstrapLRT(semi, K = 1), "needs a fit without known labels")
})
