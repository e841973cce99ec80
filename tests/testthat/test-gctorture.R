# Both entry points with a garbage collection at every R allocation: an R
# object the compiled code holds unprotected is then collected (and its memory
# reused) before it is used, so the results differ or R crashes.

# An error is caught while still tortured and returned, so that only the
# compiled code and Rcpp's raising of the error run under gctorture, not the
# (slow, allocation-heavy) condition handling of testthat.
torturedCall <- function(expr) {
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  tryCatch(expr, error = identity)
}

test_that("a small fit gives the same result under gctorture", {
  skip_on_cran()
  skipUnderValgrind()
  d <- twoGroupCurves(n = 8, p = 3, shift = 4)
  input <- engineInput(d$coefs, d$basisProd, K = 2, nbInit = 2, nbIterInit = 2,
                       nbIteration = 3,
                       increaseDimension = FALSE, scoring = "eigenvector")
  set.seed(9)
  plain <- .Call(RcorvalaMain, input, newOutput())
  out <- newOutput()
  set.seed(9)
  tortured <- torturedCall(.Call(RcorvalaMain, input, out))
  for (s in slotNames("CorvalaneOutput")) expect_identical(slot(tortured, s), slot(plain, s))
})

test_that("a small PCA gives the same result under gctorture", {
  skip_on_cran()
  skipUnderValgrind()
  d <- twoGroupCurves(n = 8, p = 3)
  input <- engineInput(d$coefs, d$basisProd)
  weights <- seq(0.5, 2, length.out = 8)
  plain <- .Call(mfpcaCpp, input, 3L, weights)
  tortured <- torturedCall(.Call(mfpcaCpp, input, 3L, weights))
  expect_identical(tortured, plain)
})

test_that("errors raised from the compiled code survive gctorture", {
  skip_on_cran()
  skipUnderValgrind()
  setClass("TorturedOutputWithoutIcl", representation(
    loglikelihood = "numeric", loglikTotal = "numeric", aic = "numeric", bic = "numeric"),
    where = environment())
  d <- twoGroupCurves(n = 8, p = 3, shift = 4)
  input <- engineInput(d$coefs, d$basisProd, K = 2, nbInit = 1, nbIterInit = 2, nbIteration = 2,
                       increaseDimension = FALSE, scoring = "eigenvector")
  out <- new("TorturedOutputWithoutIcl")
  # The failure comes after four slots of the copy were written; the object
  # given is untouched.
  e <- torturedCall(.Call(RcorvalaMain, input, out))
  expect_s3_class(e, "error")
  expect_match(conditionMessage(e), "no such slot", fixed = TRUE)
  expect_identical(out, new("TorturedOutputWithoutIcl"))
  e <- torturedCall(.Call(mfpcaCpp, input, 2L, rep(-1, 8)))
  expect_s3_class(e, "error")
  expect_match(conditionMessage(e), "weights must not be negative", fixed = TRUE)
})

test_that("the routines' results and classed errors survive gctorture", {
  skip_on_cran()
  skipUnderValgrind()
  d <- twoGroupCurves(n = 8, p = 3)
  nan <- replace(d$coefs, 2, NaN)
  weights <- seq(0.5, 2, length.out = 8)
  calls <- list(
    pca = quote(.Call(RcorvalaPca, d$coefs, d$basisProd, 2L, weights)),
    moments = quote(.Call(RcorvalaCurveMoments, d$coefs, d$basisProd)),
    kmeans = quote(.Call(RcorvalaKMeans, d$coefs, list(d$coefs[c(1, 8), ]), 5L, 1L)),
    nearest = quote(.Call(RcorvalaNearestCentres, d$coefs, t(d$coefs[1:2, ]), c(0, 0), 2L, 1L)))
  for (name in names(calls))
    expect_identical(torturedCall(eval(calls[[name]])), eval(calls[[name]]), info = name)
  e <- torturedCall(.Call(RcorvalaCurveMoments, nan, d$basisProd))
  expect_s3_class(e, "corvalaneInputError")
  expect_identical(conditionMessage(e), "coefs has missing or infinite values")
})
