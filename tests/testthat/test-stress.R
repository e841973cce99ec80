# Numerically hard data: every fit either fails with a message saying why, or
# returns posteriors without NaN and an `empty` flag set whenever a cluster
# has no curve. Fits run in a forked child, as a crash here is the fault
# looked for.

stressData <- function() {
  set.seed(17)
  twoGroups <- function(n, p, shift = 3)
    rbind(matrix(rnorm(n / 2 * p), n / 2), matrix(rnorm(n / 2 * p, mean = shift), n / 2))
  p <- 6
  # A Gram matrix whose eigenvalues fall from 1 to 1e-15 (a nearly redundant
  # basis), rotated so that no coefficient is spared.
  Q <- qr.Q(qr(matrix(rnorm(p * p), p)))
  nearlySingular <- Q %*% diag(10^-c(0, 1, 3, 8, 12, 15)) %*% t(Q)
  outlier <- twoGroups(30, p)
  outlier[7, ] <- outlier[7, ] + 1e6
  wide <- twoGroups(8, 30)
  list(
    identical = list(coefs = matrix(rnorm(p), 24, p, byrow = TRUE), basisProd = diag(p), K = 1:3),
    nearlySingularGram = list(coefs = twoGroups(30, p), basisProd = nearlySingular, K = 1:3),
    moreBasisFunctionsThanCurves = list(coefs = wide, basisProd = diag(30) + 0.05, K = 1:3),
    asManyClustersAsCurves = list(coefs = twoGroups(6, p), basisProd = diag(p), K = 6),
    farOutlier = list(coefs = outlier, basisProd = diag(p), K = 1:3))
}

# The errors a degenerate fit may end with; anything else is unexpected.
clearFailures <- "no random start gave a finite log-likelihood|has no principal component"

test_that("hard data gives clean fits or a clear error from the engine", {
  skipUnlessForking()
  for (name in names(data <- stressData())) {
    d <- data[[name]]
    for (K in d$K) for (hard in c(FALSE, TRUE)) for (seed in 1:3) {
      input <- engineInput(d$coefs, d$basisProd, K = K, nbInit = 3, nbIterInit = 5,
                           nbIteration = 30, hard = hard)
      r <- evalInChild(quote({
        set.seed(seed)
        .Call(RcorvalaMain, input, methods::new("CorvalaneOutput"))
      }))
      label <- sprintf("%s, K = %d, hard = %s, seed %d", name, K, hard, seed)
      if (identical(r$outcome, "error")) {
        expect_match(r$message, clearFailures, info = label)
      } else {
        expect_identical(r$outcome, "value", info = label)
        expect_identical(fitProblems(r$value), "", info = label)
      }
    }
  }
})

test_that("a far outlier keeps finite posteriors and log-likelihood", {
  d <- stressData()$farOutlier
  set.seed(3)
  fit <- .Call(RcorvalaMain, engineInput(d$coefs, d$basisProd, K = 3, nbInit = 5,
                                         nbIterInit = 5, nbIteration = 50),
               methods::new("CorvalaneOutput"))
  expect_identical(fitProblems(fit), "")
  expect_true(is.finite(fit@loglikelihood))
  expect_true(all(is.finite(fit@aic), is.finite(fit@bic), is.finite(fit@icl)))
})

test_that("corvalane() on hard data chooses a clean fit or names every failure", {
  skipUnlessForking()
  for (name in names(data <- stressData())) {
    d <- data[[name]]
    r <- evalInChild(quote({
      set.seed(5)
      corvalane(corvalaneData(d$coefs, d$basisProd), K = d$K, nbInit = 3, nbIterInit = 5,
                nbIteration = 30)
    }))
    if (name == "identical") {
      # refused before any fit
      expect_identical(r$outcome, "error", info = name)
      expect_match(r$message, "do not vary", info = name)
    } else if (identical(r$outcome, "error")) {
      expect_match(r$message, "every fit failed", info = name)
      expect_match(r$message, clearFailures, info = name)
    } else {
      expect_identical(r$outcome, "value", info = name)
      fit <- r$value
      expect_identical(fitProblems(fit), "", info = name)
      tab <- criteria(fit)
      failed <- !is.na(tab$error)
      expect_true(all(grepl(clearFailures, tab$error[failed])), info = name)
      for (f in Filter(Negate(is.null), fit@fits))
        expect_identical(fitProblems(f), "", info = name)
    }
  }
})
