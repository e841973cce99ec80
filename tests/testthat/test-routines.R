# The routines of the package's operations (src/init.cpp): their errors reach
# R as conditions with a class, which the R code handles by class alone.

# The condition a call raises, or NULL.
conditionOf <- function(call) tryCatch({ call; NULL }, error = identity)

test_that("every routine's refusals are input errors, by class, with their message", {
  d <- twoGroupCurves(n = 30, p = 4)
  X <- d$coefs
  W <- d$basisProd
  nan <- replace(X, 7, NaN)
  set.seed(3)
  fit <- runEngine(engineInput(X, W, K = 2, nbInit = 2, nbIterInit = 3, nbIteration = 10,
                               scoring = "projection"))
  parameters <- list(means = fit@means, harmonics = fit@harmonics, V = fit@V,
                     residualVar = fit@residualVar, priorProportions = fit@priorProportions,
                     dimensions = fit@dimensions, subspace = matrix(0, 0, 0))
  centres <- list(X[1:2, ], X[3:4, ])
  design <- list(design = diag(4)[rep(1:4, 3), ], values = rnorm(12), counts = c(4, 4, 4))
  sparseOptions <- list(K = 1, nbInit = 1, nbIterInit = 1, nbIteration = 2, epsilon = 1e-6,
                        hard = FALSE, threads = 1, dimensions = 1L, startDimension = 1L,
                        kmeansStart = FALSE)
  cases <- list(
    list(quote(.Call(RcorvalaScore, nan, W, parameters, 1L)),
         "corvalaneNonFiniteCurvesError", "coefs has missing or infinite values"),
    list(quote(.Call(RcorvalaScore, X, W, parameters[-1], 1L)),
         "corvalaneInputError", "fit has no element \"means\""),
    list(quote(.Call(RcorvalaScore, X, W, parameters, 0L)),
         "corvalaneInputError", "threads must be at least 1"),
    list(quote(.Call(RcorvalaScore, X, W[1:3, 1:3], parameters, 1L)),
         "corvalaneInputError", "basisProd must be 4 x 4 (one row and column per column of coefs), not 3 x 3"),
    list(quote(.Call(RcorvalaKMeans, nan, centres, 10L, 1L)),
         "corvalaneInputError", "points has missing or infinite values"),
    list(quote(.Call(RcorvalaKMeans, X, list(), 10L, 1L)),
         "corvalaneInputError", "starts must be a list of matrices of centres"),
    list(quote(.Call(RcorvalaKMeans, X, list(X[1:2, ], X[1:3, ]), 10L, 1L)),
         "corvalaneInputError", "starts[[2]] must be K x p finite centres, as the first"),
    list(quote(.Call(RcorvalaKMeans, X, centres, 0L, 1L)),
         "corvalaneInputError", "iterations must be at least 1"),
    list(quote(.Call(RcorvalaNearestCentres, X, matrix(1, 4, 2), numeric(2), 3L, 1L)),
         "corvalaneInputError", "products must be p x sum(sizes) and offsets of length sum(sizes)"),
    list(quote(.Call(RcorvalaNearestCentres, X, "a", numeric(2), 2L, 1L)),
         "corvalaneInputError", "not compatible with REALSXP"),
    list(quote(.Call(RcorvalaCurveMoments, nan, W)),
         "corvalaneInputError", "coefs has missing or infinite values"),
    list(quote(.Call(RcorvalaCurveMoments, X, 1:3)),
         "corvalaneInputError", "not a matrix"),
    list(quote(.Call(RcorvalaPca, X, W, 2L, rep(-1, 30))),
         "corvalaneInputError", "weights must not be negative"),
    list(quote(.Call(RcorvalaPca, X, W, 0L, rep(1, 30))),
         "corvalaneInputError", "nbComponents must be at least 1"),
    list(quote(.Call(RcorvalaSparseFit, design, diag(4), replace(sparseOptions, "K", 9), list())),
         "corvalaneInputError", "K must be from 1 to the number of curves (3)"),
    list(quote(.Call(RcorvalaSparseFit, design, diag(4), sparseOptions[-1], list())),
         "corvalaneInputError", "options has no element \"K\""),
    list(quote(.Call(RcorvalaSparseFit, design[-1], diag(4), sparseOptions, list())),
         "corvalaneInputError", "curves has no element \"design\""),
    list(quote(.Call(RcorvalaSparseScore, design, diag(4), list())),
         "corvalaneInputError", "fit has no element \"means\""),
    list(quote(.Call(RcorvalaMain, engineInput(X, W, K = 0), newOutput())),
         "corvalaneInputError", "K must be at least 1, not 0"),
    list(quote(.Call(RcorvalaMain, engineInput(nan, W, K = 2), newOutput())),
         "corvalaneInputError", "coefs has missing or infinite values"))
  for (case in cases) {
    label <- deparse(case[[1]], width.cutoff = 500L)
    e <- conditionOf(eval(case[[1]]))
    expect_s3_class(e, case[[2]])
    expect_s3_class(e, "corvalaneError")
    expect_identical(conditionMessage(e), case[[3]], info = label)
    expect_false(inherits(e, "corvalaneFitError"), label = label)
  }
})

test_that("a fit that fails says why by its class, an input error never", {
  d <- twoGroupCurves(n = 30, p = 4)
  # a start that gives a cluster no curve: no fit from it has a density
  empty <- cbind(1, matrix(0, 30, 2))
  input <- engineInput(d$coefs, d$basisProd, K = 3, nbInit = 0, scoring = "projection",
                       startTik = empty)
  e <- conditionOf(runEngine(input))
  expect_s3_class(e, "corvalaneFitError")
  expect_false(inherits(e, "corvalaneInputError"))
  expect_match(conditionMessage(e), "no random start gave a finite log-likelihood", fixed = TRUE)
  expect_true(inherits(e, "corvalaneNoFiniteStartError") || inherits(e, "corvalaneOwnResidualError"))
})

test_that("the two entry points keep Rcpp's condition; the clustering entry adds the package's classes", {
  d <- twoGroupCurves(n = 10, p = 3)
  e <- conditionOf(.Call(mfpcaCpp, engineInput(d$coefs, d$basisProd), 2L, rep(-1, 10)))
  expect_identical(class(e), c("std::invalid_argument", "C++Error", "error", "condition"))
  expect_identical(conditionMessage(e), "weights must not be negative")
  expect_identical(conditionMessage(conditionOf(.Call(mfpcaCpp, list(), 2L, 1))), "not an S4 object")
  e <- conditionOf(.Call(RcorvalaMain, list(), newOutput()))
  expect_identical(conditionMessage(e), "not an S4 object")
  expect_identical(class(e), c("corvalaneInputError", "corvalaneError", "std::invalid_argument",
                               "C++Error", "error", "condition"))
})

test_that("an S4 object of the eleven slots alone is fitted, without the package's options", {
  # another class than the package's: its other slots are neither needed nor read
  PlainInput <- setClass("PlainInputForTest", where = environment(), representation(
    coefs = "matrix", basisProd = "matrix", K = "numeric", thd = "numeric",
    epsilon = "numeric", nbInit = "numeric", nbIterInit = "numeric",
    nbIteration = "numeric", increaseDimension = "logical", hard = "logical",
    fixedDimension = "numeric", scoring = "character"))
  d <- twoGroupCurves()
  args <- list(coefs = d$coefs, basisProd = d$basisProd, K = 2, thd = 0.2, epsilon = 1e-6,
               nbInit = 3, nbIterInit = 5, nbIteration = 20, increaseDimension = FALSE,
               hard = FALSE, fixedDimension = numeric(0))
  set.seed(4)
  plain <- runEngine(do.call(PlainInput, c(args, scoring = "projection")))
  set.seed(4)
  package <- runEngine(do.call(methods::new, c("CorvalaneInput", args, scoring = "eigenvector")))
  expect_identical(plain@tik, package@tik)
  expect_identical(plain@loglikTotal, package@loglikTotal)
})
