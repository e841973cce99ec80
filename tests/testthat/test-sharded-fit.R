# The projection fit of curves split into shards, each shard's fit on a
# thread of its own meeting the others at every sum (the in-process stand-in
# for processes over MPI), against the fit of all the curves by the main
# entry from the same start partition.

shardedCurves <- function(seed = 7) {
  set.seed(seed)
  p <- 6
  sizes <- c(120, 100, 80)
  X <- do.call(rbind, lapply(1:3, function(g) {
    x <- matrix(rnorm(sizes[g] * p), sizes[g], p) %*% matrix(rnorm(p * p, sd = 0.4), p)
    x[, g] <- x[, g] + 2.5
    x
  }))
  group <- rep(1:3, sizes)
  start <- group
  moved <- seq(1, length(start), by = 6)
  start[moved] <- start[moved] %% 3 + 1  # every sixth curve in the next cluster
  list(coefs = X, basisProd = crossprod(matrix(rnorm(p * p), p)) / p + diag(0.5, p), start = start)
}

shardedOptions <- function(...) {
  utils::modifyList(list(thd = 0.2, epsilon = 1e-9, nbIterInit = 5L, nbIteration = 200L,
                         relativeTolerance = TRUE, commonResidual = FALSE, subspaceVariance = 1,
                         commonCovariance = FALSE), list(...))
}

wholeFit <- function(d, options) {
  startTik <- diag(3)[d$start, ]
  input <- Corvalane:::engineInput(
    d$coefs, d$basisProd, K = 3, thd = options$thd, epsilon = options$epsilon, nbInit = 0,
    nbIterInit = options$nbIterInit, nbIteration = options$nbIteration, scoring = "projection",
    startTik = startTik, commonResidual = options$commonResidual,
    subspaceVariance = options$subspaceVariance, commonCovariance = options$commonCovariance,
    relativeTolerance = options$relativeTolerance)
  runEngine(input)
}

shardedFit <- function(d, sizes, options) {
  .Call(RcorvalaShardedFit, d$coefs, d$basisProd, 3L, as.numeric(d$start), as.numeric(sizes), options)
}

relativeDifference <- function(a, b) abs(a - b) / abs(b)

test_that("every layout of the curves among shards gives the fit of all of them", {
  d <- shardedCurves()
  layouts <- list(`two halves` = c(150, 150), `an empty shard` = c(100, 0, 200),
                  `a one-curve shard` = c(149, 1, 150), `a cluster in one shard only` = c(120, 100, 80),
                  uneven = c(7, 250, 43))
  forms <- list(`own residuals` = shardedOptions(), `common residual` = shardedOptions(commonResidual = TRUE),
                `common subspace` = shardedOptions(subspaceVariance = 0.9),
                `common covariance` = shardedOptions(commonCovariance = TRUE))
  for (form in names(forms)) {
    whole <- wholeFit(d, forms[[form]])
    expect_true(is.finite(whole@loglikelihood), label = form)
    for (layout in names(layouts)) {
      what <- paste(form, layout, sep = ", ")
      sharded <- shardedFit(d, layouts[[layout]], forms[[form]])
      expect_true(sharded$sameOnEveryShard, label = what)
      expect_identical(as.integer(sharded$cls), as.integer(whole@cls), label = what)
      expect_identical(as.integer(sharded$dimensions), as.integer(whole@dimensions), label = what)
      expect_length(sharded$loglikTotal, length(whole@loglikTotal))
      expect_lt(relativeDifference(sharded$loglikelihood, whole@loglikelihood), 1e-10, label = what)
      expect_lt(relativeDifference(sharded$bic, whole@bic), 1e-10, label = what)
      expect_lt(relativeDifference(sharded$icl, whole@icl), 1e-10, label = what)
      expect_lt(max(abs(sharded$tik - unname(whole@tik))), 1e-10, label = what)
      expect_lt(max(abs(sharded$means - whole@means)), 1e-10, label = what)
      expect_lt(max(abs(sharded$proportions - whole@proportions)), 1e-12, label = what)
    }
  }
})

# Curves beyond the safe range are fitted at a power-of-two scale: every
# shard takes the one of the largest coefficient of all shards, and the
# log-likelihood comes back at the curves' own scale.
test_that("curves at an extreme scale take one scale over all shards", {
  d <- shardedCurves(8)
  d$coefs <- d$coefs * 2^400
  options <- shardedOptions()
  whole <- wholeFit(d, options)
  sharded <- shardedFit(d, c(100, 200), options)
  expect_true(sharded$sameOnEveryShard)
  expect_identical(as.integer(sharded$cls), as.integer(whole@cls))
  expect_lt(relativeDifference(sharded$loglikelihood, whole@loglikelihood), 1e-10)
  expect_lt(max(abs(sharded$means - whole@means) / 2^400), 1e-10)
})

test_that("a shard layout that does not cover the curves is refused", {
  d <- shardedCurves()
  expect_error(shardedFit(d, c(100, 100), shardedOptions()), "add up to the curves")
})
