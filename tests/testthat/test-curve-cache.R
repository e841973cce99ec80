# The curves of a corvalane() call are checked and whitened once, in a cache
# every fit of the call reads (R/corvalane.R callCurveCache(), slot
# curveCache): the fits must be the very same bits as fits that check and
# whiten the curves themselves.

cacheFixture <- function() {
  set.seed(3)
  d <- twoGroupCurves(n = 300, p = 6, shift = 2)
  # a third group, so that K = 3 has clusters to find
  d$coefs <- rbind(d$coefs, matrix(rnorm(150 * 6, mean = -2), 150, 6))
  corvalaneData(d$coefs, d$basisProd)
}

fitWithCache <- function(data, cache, threads, args) {
  old <- options(Corvalane.curveCache = if (cache) NULL else FALSE,
                 Corvalane.minRowsPerThread = 16)
  on.exit(options(old))
  set.seed(21)
  do.call(corvalane, c(list(data, K = 1:3, nbInit = 3, threads = threads), args))
}

expectIdenticalFits <- function(a, b, label) {
  expect_identical(a@criteria, b@criteria, label = label)
  expect_identical(length(a@formFits), length(b@formFits), label = label)
  for (j in seq_along(b@formFits)) {
    fa <- a@formFits[[j]]
    fb <- b@formFits[[j]]
    expect_identical(is.null(fa), is.null(fb), label = label)
    if (is.null(fb)) next
    for (s in c("cls", "clusterWeights", "loglikelihood", "means", "harmonics", "V", "residualVar",
                "proportions", "dimensions", "subspace", "outsideVar"))
      expect_identical(methods::slot(fa, s), methods::slot(fb, s), label = paste(label, j, s))
  }
}

test_that("every form fits the same bits with the call's cache as without, on 1 and 3 threads", {
  data <- cacheFixture()
  forms <- list(
    "own residual, subspace" = list(residual = "free"),
    "common residual, subspace" = list(residual = "common"),
    "own residual, whole space" = list(residual = "free", subspace = 1),
    "both residuals, both spaces" = list(subspace = "best"),
    "common covariance" = list(covariance = "common", subspace = 1),
    "two leading components" = list(subspace = 2),
    "eigenvector scoring" = list(scoring = "eigenvector"))
  for (name in names(forms)) for (threads in c(1, 3)) {
    label <- sprintf("%s, %d threads", name, threads)
    expectIdenticalFits(fitWithCache(data, TRUE, threads, forms[[name]]),
                        fitWithCache(data, FALSE, threads, forms[[name]]), label)
  }
})

test_that("the cache is shared with forked workers and ignored by other processes", {
  skip_on_cran()
  skip_if_not_installed("future.apply")
  skip_if_not(future::supportsMulticore(), "forked workers are not available here")
  data <- cacheFixture()
  oldPlan <- future::plan()
  on.exit(future::plan(oldPlan), add = TRUE)
  reference <- fitWithCache(data, FALSE, 1, list())
  for (plan in c("multicore", "multisession")) {
    future::plan(plan, workers = 2)
    expectIdenticalFits(fitWithCache(data, TRUE, 1, list()), reference, plan)
  }
})

test_that("a fit of curves other than the cache's checks and whitens its own", {
  d <- twoGroupCurves(n = 80, p = 5)
  other <- d$coefs
  other[40, 3] <- other[40, 3] + 1  # a row the cache does not sample
  fitOf <- function(coefs, cache = NULL) {
    set.seed(5)
    input <- engineInput(coefs, d$basisProd, K = 2, scoring = "projection", nbInit = 2,
                         subspaceVariance = 0.9)
    if (!is.null(cache)) input@curveCache <- cache
    callEngine(input)
  }
  cache <- curveCache(d$coefs, d$basisProd, 0.9, 1)
  expect_identical(fitOf(d$coefs, cache), fitOf(d$coefs))
  expect_identical(fitOf(other, cache), fitOf(other))
  # the same values in another matrix, or a cache of another Gram matrix
  expect_identical(fitOf(d$coefs + 0, cache), fitOf(d$coefs))
  otherGram <- curveCache(d$coefs, d$basisProd * 2, 0.9, 1)
  expect_identical(fitOf(d$coefs, otherGram), fitOf(d$coefs))
  # a share the cache lacks is whitened by the fit, and kept for the next
  partial <- curveCache(d$coefs, d$basisProd, 1, 1)
  expect_identical(fitOf(d$coefs, partial), fitOf(d$coefs))
  expect_identical(fitOf(d$coefs, partial), fitOf(d$coefs))
})

test_that("curves the fit refuses leave the cache empty, and the fit refuses them as before", {
  d <- twoGroupCurves(n = 40, p = 4)
  bad <- d$coefs
  bad[7, 2] <- NA
  input <- engineInput(bad, d$basisProd, K = 2, scoring = "projection")
  message <- tryCatch(callEngine(input), error = conditionMessage)
  expect_match(message, "missing or infinite")
  input@curveCache <- curveCache(bad, d$basisProd, 1, 1)
  expect_identical(tryCatch(callEngine(input), error = conditionMessage), message)
  # integers are converted by every fit into a copy of its own: never cached
  whole <- round(d$coefs * 10)
  storage.mode(whole) <- "integer"
  input <- engineInput(whole, d$basisProd, K = 2, scoring = "projection", nbInit = 2)
  set.seed(2)
  plain <- callEngine(input)
  input@curveCache <- curveCache(whole, d$basisProd, 1, 1)
  set.seed(2)
  expect_identical(callEngine(input), plain)
  # a pointer that lost its address, as one sent to another process does
  input@curveCache <- unserialize(serialize(curveCache(d$coefs, d$basisProd, 1, 1), NULL))
  input@coefs <- d$coefs
  set.seed(2)
  expect_identical(callEngine(input), {
    input@curveCache <- NULL
    set.seed(2)
    callEngine(input)
  })
})
