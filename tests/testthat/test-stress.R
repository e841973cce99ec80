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
clearFailures <- paste("no random start gave a finite log-likelihood|has no principal component",
                       "the main run never reached a finite log-likelihood", sep = "|")

test_that("hard data gives clean fits or a clear error from the engine", {
  skipUnlessForking()
  for (name in names(data <- stressData())) {
    d <- data[[name]]
    for (K in d$K) for (hard in c(FALSE, TRUE)) for (seed in 1:3) {
      input <- engineInput(d$coefs, d$basisProd, K = K, nbInit = 3, nbIterInit = 5,
                           nbIteration = 30, hard = hard,
                           increaseDimension = FALSE, scoring = "eigenvector")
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
                                         nbIterInit = 5, nbIteration = 50,
                                         increaseDimension = FALSE, scoring = "eigenvector"),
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
    refused <- c(identical = "do not vary",
                 # beside the outlier the two groups were never separated
                 farOutlier = "29 curves have all their coefficients below 8 in absolute value, 1 curve")
    if (name %in% names(refused)) {
      # refused before any fit
      expect_identical(r$outcome, "error", info = name)
      expect_match(r$message, refused[[name]], info = name)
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
      for (k in as.integer(names(Filter(Negate(is.null), fit@fits))))
        expect_identical(fitProblems(selectK(fit, k)), "", info = name)
    }
  }
})

# Median of `times` runs of expr, in seconds.
medianSeconds <- function(expr, times = 5) {
  expr <- substitute(expr)
  env <- parent.frame()
  median(replicate(times, system.time(eval(expr, env))[["elapsed"]]))
}

test_that("as many components as curves cost little more than p of them", {
  skipUnderValgrind()
  set.seed(1)
  m <- matrix(rnorm(600 * 12), 600)
  d <- corvalaneData(m, diag(12) + 0.05)
  few <- mfpca(d, nbComponents = 12)
  all <- mfpca(d, nbComponents = 600)
  expect_identical(all$values, few$values)
  expect_identical(all$harmonics, few$harmonics)
  ratio <- medianSeconds(mfpca(d, nbComponents = 600)) /
    max(medianSeconds(mfpca(d, nbComponents = 12)), 1e-3)
  expect_lt(ratio, 10)
  # The entry point itself returns all 600 columns (the 588 of eigenvalue 0
  # included); completing them once took half a minute.
  input <- engineInput(m, diag(12) + 0.05)
  seconds <- medianSeconds(raw <- .Call(mfpcaCpp, input, 600L, rep(1, 600)), times = 3)
  expect_identical(dim(raw$scores), c(600L, 600L))
  expect_equal(raw$values[1:12], few$values, tolerance = 1e-12)
  peer <- medianSeconds(qr(raw$scores), times = 3)  # one dense 600 x 600 QR in R
  expect_lt(seconds / max(peer, 1e-3), 20)
})

test_that("ten curves on 1500 basis functions are fitted in curve space", {
  skipUnderValgrind()
  set.seed(2)
  p <- 1500
  X <- rbind(matrix(rnorm(5 * p), 5), matrix(rnorm(5 * p, mean = 1), 5))
  G <- diag(p) + 0.01
  input <- engineInput(X, G, K = 2, nbInit = 2, nbIterInit = 5, nbIteration = 20,
                       increaseDimension = FALSE, scoring = "eigenvector")
  set.seed(1)
  seconds <- medianSeconds(fit <- runEngine(input), times = 1)
  expect_identical(fitProblems(fit), "")
  expect_identical(adjustedRand(fit@cls, rep(1:2, each = 5)), 1)
  # The peer: one symmetric p x p eigen-decomposition in R; the fit used to
  # make hundreds of them.
  peer <- medianSeconds(eigen(G, symmetric = TRUE, only.values = TRUE), times = 1)
  expect_lt(seconds / peer, 20)
})

test_that("curves at extreme scales give the results of scale 1, or a clear error", {
  set.seed(7)
  X <- matrix(rnorm(80), 20, 4)
  G <- diag(4) + 0.1
  base <- mfpca(corvalaneData(X, G), 3)
  for (s in c(1e-200, 1e-165, 1e-150, 1e150, 1e153)) {
    r <- suppressWarnings(mfpca(corvalaneData(X * s, G), 3))
    info <- paste("scale", s)
    if (s >= 1e-150) expect_equal(r$values / s^2, base$values, tolerance = 1e-12, info = info)
    expect_equal(r$varprop, base$varprop, tolerance = 1e-12, info = info)
    expect_equal(r$harmonics, base$harmonics, tolerance = 1e-10, info = info)
    expect_equal(r$scores / s, base$scores, tolerance = 1e-10, info = info)
  }
  # One coefficient of 1e155: its variance is beyond the double range.
  X[8] <- 1e155
  expect_error(mfpca(corvalaneData(X, G), 3), "beyond the range of double precision")

  d <- twoGroupCurves(n = 40, p = 6)
  fitAt <- function(s, K, seed) {
    set.seed(seed)
    runEngine(engineInput(d$coefs * s, d$basisProd, K = K, nbInit = 3, nbIterInit = 5,
                          nbIteration = 30,
                          increaseDimension = FALSE, scoring = "eigenvector"))
  }
  for (K in 1:3) for (seed in 1:2) {
    base <- fitAt(1, K, seed)
    for (s in c(1e-300, 1e-165, 1e155, 1e300)) {
      info <- sprintf("K = %d, seed %d, scale %g", K, seed, s)
      f <- fitAt(s, K, seed)
      expect_identical(f@cls, base@cls, info = info)
      expect_identical(f@dimensions, base@dimensions, info = info)
      expect_equal(f@loglikelihood, base@loglikelihood, tolerance = 1e-8, info = info)
    }
  }
  # The R interface too: its own checks and the k-means start see the scale.
  fitOverScale <- function(s) {
    set.seed(3)
    corvalane(list(coefs = d$coefs * s, basisProd = d$basisProd), K = 1:2, nbInit = 2)
  }
  base <- fitOverScale(1)
  for (s in c(1e-160, 1e155)) {
    f <- fitOverScale(s)
    expect_identical(f@K, base@K, info = paste("scale", s))
    expect_identical(f@fits[["2"]]@cls, base@fits[["2"]]@cls, info = paste("scale", s))
  }
})

# A process whose OpenMP runtime already started its threads (here in mgcv)
# forks before its first fit: the child's fit must run, not wait for the
# parent's threads. It runs in a fresh R process, where no fit came first, and
# the forked fit is killed after a time limit, so that a regression fails.
test_that("a fit in a forked child returns after another library's OpenMP code ran", {
  skipUnlessForking()
  skip_if_not_installed("mgcv")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "suppressMessages({library(mgcv); library(Corvalane)})",
    "set.seed(1); x <- runif(5000); y <- sin(6 * x) + rnorm(5000, sd = 0.2)",
    "invisible(bam(y ~ s(x), nthreads = 4))",
    "d <- corvalaneData(matrix(rnorm(4000 * 12), 4000), diag(12))",
    "job <- parallel::mcparallel(corvalane(d, K = 2, nbInit = 1, threads = 4)@K, silent = TRUE)",
    "r <- parallel::mccollect(job, wait = FALSE, timeout = 60)",
    "if (is.null(r)) { tools::pskill(job$pid, tools::SIGKILL); cat('timeout') } else cat('K =', r[[1]])"),
    script)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                                  stdout = TRUE, stderr = TRUE, timeout = 180,
                                  env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
  expect_identical(tail(out, 1), "K = 2", label = paste(out, collapse = "\n"))
})
