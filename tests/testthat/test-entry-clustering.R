test_that("K = 1 matches one M-step and the log-likelihood computed in plain R", {
  d <- twoGroupCurves(n = 25, p = 5, shift = 0)
  input <- engineInput(d$coefs, d$basisProd, K = 1, thd = 0.2, epsilon = 1e-9,
                       nbInit = 2, nbIterInit = 3, nbIteration = 10,
                       increaseDimension = FALSE, scoring = "eigenvector")
  fit <- runEngine(input)

  ref <- directPca(d$coefs, d$basisProd, rep(1, 25))
  dim1 <- screeDimension(ref$values[1:5], 0.2)
  scores <- ref$vectors[, seq_len(dim1), drop = FALSE]
  means <- colMeans(scores)
  vars <- colMeans(sweep(scores, 2, means)^2)
  loglik <- sum(dnorm(scores, rep(means, each = 25), rep(sqrt(vars), each = 25), log = TRUE))

  expect_equal(fit@dimensions, dim1)
  expect_equal(fit@loglikelihood, loglik, tolerance = 1e-8)
  expect_equal(drop(fit@V[1, ]), c(vars, rep(0, 5 - dim1)), tolerance = 1e-8)
  expect_equal(fit@aic, 2 * (loglik - dim1), tolerance = 1e-8)
  expect_equal(fit@bic, 2 * loglik - dim1 * log(25), tolerance = 1e-8)
  expect_equal(fit@icl, fit@bic)
  expect_equal(fit@tik, matrix(1, 25, 1))
  expect_equal(fit@cls, rep(1, 25))
  # The second iteration repeats the first exactly, which ends the run.
  expect_equal(fit@loglikTotal, c(-Inf, loglik, loglik), tolerance = 1e-8)
  expect_false(fit@empty)
})

test_that("the outputs of a fit are consistent with each other", {
  d <- twoGroupCurves(n = 60, p = 6, shift = 4)
  set.seed(11)
  fit <- runEngine(engineInput(d$coefs, d$basisProd, K = 3, thd = 0.2, epsilon = 1e-6,
                               nbInit = 4, nbIterInit = 5, nbIteration = 30,
                               increaseDimension = FALSE, scoring = "eigenvector"))
  K <- 3
  nbFree <- sum(fit@dimensions) + K - 1
  expect_equal(fit@cls, max.col(fit@tik, ties.method = "first"))
  expect_equal(drop(fit@proportions), colMeans(fit@tik))
  expect_equal(dim(fit@proportions), c(1L, K))
  expect_equal(rowSums(fit@tik), rep(1, 60), tolerance = 1e-12)
  expect_equal(fit@aic, 2 * (fit@loglikelihood - nbFree))
  expect_equal(fit@nbParameters, nbFree)
  expect_equal(fit@bic, 2 * fit@loglikelihood - nbFree * log(60))
  own <- fit@tik[cbind(seq_len(60), fit@cls)]
  expect_equal(fit@icl, fit@bic + sum(log(own)))
  expect_equal(dim(fit@V), c(K, 6L))
  for (k in 1:K) expect_true(all(fit@V[k, -seq_len(fit@dimensions[k])] == 0))
  expect_equal(fit@loglikTotal[1], -Inf)
  expect_equal(dim(fit@dimTotal), c(K, length(fit@loglikTotal)))
  expect_true(all(fit@dimTotal[, 1] == 0))
  expect_lte(length(fit@loglikTotal), 31)
  expect_equal(fit@loglikelihood, max(fit@loglikTotal))
})

test_that("fixed dimensions are truncated toward zero and kept throughout", {
  d <- twoGroupCurves(n = 40, p = 6, shift = 4)
  set.seed(2)
  fit <- runEngine(engineInput(d$coefs, d$basisProd, K = 2, nbInit = 2, nbIterInit = 3,
                               nbIteration = 5, fixedDimension = c(2.9, -0.5),
                               increaseDimension = FALSE, scoring = "eigenvector"))
  expect_equal(fit@dimensions, c(2, 0))
  expect_true(all(fit@dimTotal[, -1] == c(2, 0)))
  expect_equal(drop(fit@V[2, ]), rep(0, 6))
})

test_that("results are written into a copy of the output object, other slots kept", {
  setClass("AnnotatedOutput", contains = "CorvalaneOutput",
           representation(note = "character"), where = environment())
  d <- twoGroupCurves(n = 20, p = 4)
  out <- new("AnnotatedOutput", note = "kept")
  alias <- out
  set.seed(1)
  returned <- runEngine(engineInput(d$coefs, d$basisProd, K = 2, nbInit = 2,
                                    nbIterInit = 2, nbIteration = 3,
                                    increaseDimension = FALSE, scoring = "eigenvector"), out)
  expect_s4_class(returned, "AnnotatedOutput")
  expect_length(returned@cls, 20)
  expect_identical(returned@note, "kept")
  # Neither the object given nor another binding of it changed.
  expect_length(out@cls, 0)
  expect_length(alias@cls, 0)
  expect_identical(out, new("AnnotatedOutput", note = "kept"))
})

test_that("a missing output slot fails after the whole fit, the object given unchanged", {
  setClass("OutputWithoutIcl", representation(
    loglikelihood = "numeric", loglikTotal = "numeric", aic = "numeric", bic = "numeric"),
    where = environment())
  d <- twoGroupCurves(n = 20, p = 4)
  out <- new("OutputWithoutIcl")
  expect_error(runEngine(engineInput(d$coefs, d$basisProd, K = 2, nbInit = 1,
                                     nbIterInit = 2, nbIteration = 2,
                                     increaseDimension = FALSE, scoring = "eigenvector"), out),
               "no such slot", fixed = TRUE)
  expect_length(out@loglikelihood, 0)
  expect_length(out@bic, 0)
})

test_that("set.seed reproduces a fit and successive starts differ", {
  d <- twoGroupCurves(n = 50, p = 5, shift = 2)
  input <- engineInput(d$coefs, d$basisProd, K = 3, nbInit = 3, nbIterInit = 4, nbIteration = 20,
                       increaseDimension = FALSE, scoring = "eigenvector")
  set.seed(42); a <- runEngine(input)
  set.seed(42); b <- runEngine(input)
  set.seed(43); c <- runEngine(input)
  for (s in slotNames("CorvalaneOutput")) expect_identical(slot(a, s), slot(b, s))
  expect_false(identical(a@tik, c@tik))
  # The fit advanced R's generator, as any random function does.
  set.seed(42); runEngine(input); after <- runif(1)
  set.seed(42); expect_false(identical(runif(1), after))
})

test_that("inputs outside what the fit can use are refused before any work", {
  d <- twoGroupCurves(n = 20, p = 4)
  base <- list(coefs = d$coefs, basisProd = d$basisProd, K = 2, nbInit = 2,
               nbIterInit = 2, nbIteration = 2, increaseDimension = FALSE,
               scoring = "eigenvector")
  withArgs <- function(...) { args <- utils::modifyList(base, list(...)); do.call(engineInput, args) }
  badCoefs <- d$coefs; badCoefs[3, 2] <- NA
  infGram <- d$basisProd; infGram[1, 1] <- Inf
  cases <- list(
    list(withArgs(K = 0), "K must be at least 1"),
    list(withArgs(K = NA_real_), "K is NA"),
    list(withArgs(nbInit = 0), "nbInit must be at least 1"),
    list(withArgs(nbIterInit = 0), "nbIterInit must be at least 1"),
    list(withArgs(nbIteration = -1), "nbIteration must be at least 1"),
    list(withArgs(fixedDimension = c(1, 1, 1)), "fixedDimension has 3 entries"),
    list(withArgs(fixedDimension = c(1, -2)), "fixedDimension must hold non-negative"),
    list(withArgs(fixedDimension = c(1, 9)), "whose PCA has only"),
    list(withArgs(basisProd = diag(3)), "basisProd must be 4 x 4"),
    list(withArgs(coefs = badCoefs), "coefs has missing or infinite values"),
    list(withArgs(basisProd = infGram), "basisProd has missing or infinite values"),
    list(withArgs(thd = NaN), "thd is NaN"),
    list(withArgs(epsilon = NaN), "epsilon is NaN"),
    list(withArgs(K = c(2, 3)), "expecting a single value")
  )
  for (case in cases) expect_error(runEngine(case[[1]]), case[[2]], fixed = TRUE)
  expect_error(.Call(RcorvalaMain, list(), newOutput()), "not an S4 object", fixed = TRUE)
  expect_error(.Call(RcorvalaMain, withArgs(), list()), "not an S4 object", fixed = TRUE)
})

test_that("the scoring routine scores new curves by one E-step, without a fit", {
  d <- formCurves(n = 60, seed = 8)
  set.seed(2)
  fit <- runEngine(engineInput(d$coefs, d$basisProd, K = 3, nbInit = 3, nbIterInit = 5,
                               nbIteration = 30, scoring = "projection"))
  parameters <- list(means = fit@means, harmonics = fit@harmonics, V = fit@V,
                     residualVar = fit@residualVar, priorProportions = fit@priorProportions,
                     dimensions = fit@dimensions, subspace = matrix(0, 0, 0))
  scoring <- function(params, coefs = d$coefs[1:7, ]) .Call(RcorvalaScore, coefs, d$basisProd, params, 1L)
  # two curves and K = 3: no fit could run on them
  one <- scoring(parameters, d$coefs[5:6, ])
  expect_named(one, c("tik", "cls", "curveLoglik", "rank"))
  ref <- denseMixture(fit, d$coefs[5:6, ], d$basisProd)
  logPosterior <- sweep(ref$logf, 2L, log(as.vector(fit@priorProportions)), "+")
  expect_equal(unname(one$tik), exp(logPosterior - denseLogSumExp(logPosterior)),
               tolerance = 1e-10)
  expect_equal(one$curveLoglik, denseLogSumExp(logPosterior), tolerance = 1e-10)
  expect_identical(one$cls, max.col(one$tik, ties.method = "first"))
  expect_identical(one$rank, 7L)
  bad <- list(
    list(params = parameters[-1], msg = "fit has no element \"means\""),
    list(params = replace(parameters, "residualVar", list(1)), msg = "residualVar must hold one entry per cluster"),
    list(params = replace(parameters, "dimensions", list(c(1, 9, 1))), msg = "cluster 2 needs d_k harmonics"),
    list(params = replace(parameters, "means", list(fit@means[, -1])), msg = "means must be K x 7"))
  for (case in bad) expect_error(scoring(case$params), case$msg, info = case$msg)
  expect_error(scoring(parameters, replace(d$coefs[1:7, ], 3, NaN)), "coefs has missing or infinite")
})

test_that("the scoring routine refuses parameter values no density can use, for direct callers too", {
  d <- formCurves(n = 60, seed = 8)
  fitOf <- function(subspaceVariance) {
    set.seed(2)
    runEngine(engineInput(d$coefs, d$basisProd, K = 3, nbInit = 3, nbIterInit = 5, nbIteration = 30,
                          scoring = "projection", subspaceVariance = subspaceVariance))
  }
  parametersOf <- function(fit) {
    list(means = fit@means, harmonics = fit@harmonics, V = fit@V, residualVar = fit@residualVar,
         priorProportions = fit@priorProportions, dimensions = fit@dimensions,
         subspace = if (length(fit@subspace)) fit@subspace else matrix(0, 0, 0),
         subspaceCentre = fit@subspaceCentre, outsideVar = fit@outsideVar,
         outsideHarmonics = fit@outsideHarmonics)
  }
  scoring <- function(params) .Call(RcorvalaScore, d$coefs[1:7, ], d$basisProd, params, 1L)
  edit <- function(params, name, value) { params[[name]][1] <- value; params }
  whole <- parametersOf(fitOf(1))
  sub <- parametersOf(fitOf(0.8))
  expect_gt(ncol(sub$subspace), 0)
  expect_gt(ncol(sub$outsideHarmonics), 0)
  expect_true(all(is.finite(scoring(whole)$tik)))
  expect_true(all(is.finite(scoring(sub)$tik)))
  cases <- list(
    list(edit(whole, "priorProportions", NaN), "priorProportions must be finite, non-negative and sum to 1"),
    list(edit(whole, "priorProportions", -0.1), "priorProportions must be finite"),
    list(replace(whole, "priorProportions", list(whole$priorProportions * 0)), "priorProportions must be finite"),
    list(replace(whole, "priorProportions", list(whole$priorProportions * 5)), "sum to 1"),
    list(edit(whole, "V", -1), "V of cluster 1 must be positive and finite"),
    list(edit(whole, "residualVar", -1), "residualVar of cluster 1 must be positive"),
    list(edit(whole, "means", 1e308), "too far apart to be held at one scale"),
    list(edit(whole, "means", NaN), "means must be finite"),
    list(edit(sub, "subspaceCentre", NaN), "subspaceCentre and outsideHarmonics must be finite"),
    list(edit(sub, "outsideHarmonics", NaN), "subspaceCentre and outsideHarmonics must be finite"),
    list(edit(sub, "outsideVar", -1), "outsideVar must be positive"),
    # beyond the int range, where a cast would be undefined
    list(edit(whole, "dimensions", -1e300), "fit$dimensions must hold non-negative numbers (entry 1)"),
    list(edit(whole, "dimensions", NaN), "fit$dimensions must hold non-negative numbers (entry 1)"),
    list(edit(whole, "dimensions", 1e300), "cluster 1 needs d_k harmonics"))
  for (case in cases) expect_error(scoring(case[[1]]), case[[2]], fixed = TRUE, info = case[[2]])
})

test_that("the check of the curves refuses a missing or infinite coefficient and scales huge ones", {
  set.seed(6)
  x <- matrix(rnorm(2000 * 4), 2000)
  W <- crossprod(matrix(rnorm(16), 4)) + diag(4)
  plain <- callCurveMoments(x, W)
  centred <- sweep(x, 2, colMeans(x))
  expect_equal(plain$spread, mean(rowSums((centred %*% W) * centred)), tolerance = 1e-12)
  expect_equal(plain$size, mean(rowSums((x %*% W) * x)), tolerance = 1e-12)
  # in the last block, after the pass has begun
  for (value in c(NA, NaN, Inf, -Inf))
    expect_error(callCurveMoments(replace(x, 1999 + 2000 * 2, value), W),
                 "coefs has missing or infinite values", info = value)
  huge <- callCurveMoments(x * 2^600, W)
  expect_equal(huge$spread / huge$size, plain$spread / plain$size, tolerance = 1e-12)
})

test_that("nearest centres whose shapes disagree are refused before any pass", {
  x <- matrix(rnorm(60), 20)
  good <- list(products = matrix(1, 3, 5), offsets = numeric(5), sizes = c(2L, 3L), threads = 1L)
  request <- function(centres) {
    .Call(RcorvalaNearestCentres, x, centres$products, centres$offsets, centres$sizes, centres$threads)
  }
  expect_identical(dim(request(good)), c(20L, 2L))
  expect_type(request(good), "integer")
  cases <- list(
    list(centres = within(good, products <- matrix(1, 4, 5)), msg = "products must be p x sum\\(sizes\\)"),
    list(centres = within(good, sizes <- c(2L, 2L)), msg = "products must be p x sum\\(sizes\\)"),
    list(centres = within(good, offsets <- numeric(4)), msg = "offsets of length sum\\(sizes\\)"),
    list(centres = within(good, sizes <- c(0L, 5L)), msg = "positive whole numbers"),
    # beyond the int range, where a cast would be undefined
    list(centres = within(good, sizes <- c(1e10, 5)), msg = "whole numbers of at most 2147483647, not 1e\\+10"),
    list(centres = within(good, sizes <- c(-1e300, 5)), msg = "whole numbers of at most 2147483647, not -1e\\+300"),
    list(centres = within(good, offsets <- c(NA, 0, 0, 0, 0)), msg = "missing or infinite"),
    list(centres = within(good, threads <- 0L), msg = "threads must be at least 1"))
  for (case in cases) expect_error(request(case$centres), case$msg, info = case$msg)
})
