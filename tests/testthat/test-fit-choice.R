# Which fit a call keeps: every K and form in the criteria table, degenerate
# and failed fits set aside, selectK() of a form, and the options of the form
# and the stopping rule on their way to the engine.

# Forty curves of one Gaussian and one curve far away: with two clusters the
# far curve is a cluster of its own, of dimension 0, whose likelihood gain
# wins BIC unless such a fit is set aside.
oneFarCurve <- function(p = 5) {
  set.seed(3)
  X <- matrix(rnorm(40 * p), 40)
  X[40, ] <- X[40, ] + 60
  corvalaneData(X, diag(p))
}

test_that("a fit with a cluster lighter than its dimension + 2 is degenerate and not chosen", {
  set.seed(1)
  fit <- corvalane(oneFarCurve(), K = 1:2, nbInit = 3, residual = "common", subspace = 1)
  crit <- criteria(fit)
  two <- crit[crit$K == 2, ]
  expect_true(two$degenerate)
  expect_false(two$empty)
  expect_match(two$problem, "cluster [12] holds a weight of 1 curves, below its dimension \\+ 2 = 2")
  # it has the larger BIC, and is still not chosen
  expect_gt(two$bic, crit$bic[crit$K == 1])
  expect_identical(fit@K, 1L)
  expect_false(crit$degenerate[crit$K == 1])
  expect_output(show(summary(fit)), "Empty or degenerate fits:\n  K = 2 \\(common residual")
  # alone, it is chosen: nothing else succeeded
  set.seed(1)
  alone <- corvalane(oneFarCurve(), K = 2, nbInit = 3, residual = "common", subspace = 1)
  expect_identical(alone@K, 2L)
})

test_that("the criterion sets aside empty and degenerate fits, then failures", {
  table <- function(bic, empty = FALSE, degenerate = FALSE, error = NA_character_)
    data.frame(K = seq_along(bic), bic = bic, empty = empty, degenerate = degenerate,
               error = error)
  cases <- list(
    list(t = table(c(10, 30, 20), degenerate = c(FALSE, TRUE, FALSE)), chosen = 3L),
    list(t = table(c(10, 30, 20), degenerate = c(FALSE, TRUE, FALSE),
                   empty = c(FALSE, FALSE, TRUE)), chosen = 1L),
    list(t = table(c(10, 30, 20), degenerate = TRUE), chosen = 2L),
    list(t = table(c(10, 30, NA), degenerate = c(TRUE, TRUE, NA),
                   error = c(NA, NA, "failed")), chosen = 2L))
  for (case in cases)
    expect_identical(chooseFit(case$t, "bic"), case$chosen)
})

test_that("the engine reports each degenerate cluster with its rule, at the rule's bound", {
  # one far curve: a cluster of weight 1, below d + 2 = 2 with its own
  # directions, below 2 as a mean of a common covariance
  for (case in list(list(covariance = "cluster", rule = "dimensionPlusTwo"),
                    list(covariance = "common", rule = "twoCurves"))) {
    set.seed(1)
    fit <- corvalane(oneFarCurve(), K = 2, nbInit = 3, residual = "common", subspace = 1,
                     covariance = case$covariance)
    weight <- colSums(fit@tik)
    need <- if (case$rule == "twoCurves") 2 else as.numeric(fit@dimensions) + 2
    low <- which(weight < need - 1e-8)
    expect_identical(fit@degenerateClusters, low, info = case$rule)
    expect_identical(names(fit@degenerate), rep(case$rule, length(low)), info = case$rule)
    expect_equal(sort(weight), c(1, 39), tolerance = 1e-8)
  }
  # a common covariance of d = 5 directions for K = 2 clusters needs a pooled
  # weight of K + d + 1 = 8 curves: 7 are refused, 8 are not
  set.seed(2)
  for (n in 7:8) {
    X <- matrix(rnorm(n * 6), n)
    X[1:3, ] <- X[1:3, ] + 5
    input <- engineInput(X, diag(6), K = 2, nbInit = 2, scoring = "projection",
                         fixedDimension = c(5, 5), commonResidual = TRUE)
    input@commonCovariance <- TRUE
    out <- callEngine(input)
    if (n == 7) {
      expect_false(any(is.finite(out@loglikTotal)))
      expect_identical(out@degenerateClusters, 0L)
      expect_identical(unname(out@degenerate),
                       paste("the clusters hold a weight of 7 curves, fewer than the K + d + 1 = 8",
                             "that their common covariance of d = 5 directions needs"))
      expect_identical(names(out@degenerate), "pooledCovariance")
    } else {
      expect_true(is.finite(out@loglikelihood))
      expect_length(out@degenerate, 0)
    }
  }
})

test_that("a main run that never reaches a finite log-likelihood is a failed fit", {
  # from these starts every state of the main run has a cluster too small
  # for 3 directions and a residual
  set.seed(10)
  expect_error(
    corvalane(corvalaneData(berkeleyGrowth$coefs, berkeleyGrowth$basisProd), K = 3,
              fixedDimension = 3, nbInit = 2, residual = "free", subspace = 1),
    "every fit failed:\n  K = 3: the main run never reached a finite log-likelihood")
  # whatever state the engine carried over from its starts
  curves <- growthData()
  options <- fitOptions(nbInit = 2, nbIterInit = 3, nbIteration = 5, residual = "free",
                        subspace = 1, fixedDimension = numeric(0))
  noFiniteRun <- function(input) {
    fit <- callEngine(input)
    if (input@K == 2) fit@loglikTotal <- rep(-Inf, length(fit@loglikTotal))
    fit
  }
  set.seed(1)
  fit <- fitOverK(curves, 1:3, options, "bic", FALSE, quote(corvalane()), engine = noFiniteRun)
  crit <- criteria(fit)
  expect_identical(crit$error[crit$K == 2], "the main run never reached a finite log-likelihood")
  expect_null(fit@fits[["2"]])
  expect_false(fit@K == 2L)
})

# Sixty curves of one Gaussian and `far` curves far away, in p = r = 5
# dimensions: with two clusters and a residual variance of their own, the far
# curves make a cluster that needs r + 1 = 6 of them.
curvesAndFarOnes <- function(far) {
  set.seed(11)
  p <- 5
  corvalaneData(rbind(matrix(rnorm(60 * p), 60), matrix(rnorm(far * p, mean = 20), far)), diag(p))
}

test_that("a cluster with a residual of its own needs r + 1 curves; a fit with fewer fails saying so", {
  fitOf <- function(far, K) {
    set.seed(1)
    corvalane(curvesAndFarOnes(far), K = K, nbInit = 5, residual = "free", subspace = 1)
  }
  tooFew <- paste("K = 2: the main run never reached a finite",
                  "log-likelihood: cluster [12] holds a weight of 5(\\.[0-9]+)? curves, fewer than the",
                  "r \\+ 1 = 6 that a residual variance of its own needs in the r = 5 dimensions")
  expect_error(fitOf(5, 2), tooFew)
  expect_identical(fitOf(5, 1:2)@K, 1L)
  six <- fitOf(6, 1:2)
  expect_identical(six@K, 2L)
  expect_identical(sort(tabulate(clusters(six))), c(6L, 60L))
})

test_that("every K and form is a row; selectK() takes a form; the plot draws one line per form", {
  set.seed(1)
  fit <- corvalane(growthData(), K = 1:3, nbInit = 2, subspace = "best")
  crit <- criteria(fit)
  for (i in seq_len(nrow(crit))) {
    other <- selectK(fit, crit$K[i], form = crit$form[i])
    expect_identical(other@K, crit$K[i])
    expect_equal(other@bic, crit$bic[i])
    expect_identical(which(criteria(other)$chosen), i)
    expect_identical(unname(clusters(other)), as.integer(fit@formFits[[i]]@cls))
  }
  # without a form, the form of largest BIC of that K
  for (k in 1:3) {
    mine <- crit[crit$K == k, ]
    expect_equal(selectK(fit, k)@bic, max(mine$bic))
  }
  expect_identical(selectK(fit, 2, form = "common residual, sub")@bic,
                   crit$bic[crit$K == 2 & crit$form == "common residual, subspace of 95% of the variance"])
  expect_error(selectK(fit, 2, form = "common"), "unambiguous beginning")
  expect_error(selectK(fit, 1, form = "common residual, whole space"),
               "forms fitted for K = 1 .*\"own residual, whole space\"")
  expect_true(drawsWithoutError(plot(fit, "criteria")))
  expect_true(drawsWithoutError(plot(selectK(fit, 3), "criteria")))
})

test_that("the dimension rule, the forms and the stopping rule reach the engine", {
  d <- twoGroupCurves(n = 40, p = 4)
  curves <- corvalaneData(d$coefs, d$basisProd)
  inputsOf <- function(...) {
    inputs <- list()
    recording <- function(input) {
      inputs[[length(inputs) + 1L]] <<- input
      callEngine(input)
    }
    options <- fitOptions(nbInit = 1, nbIterInit = 2, nbIteration = 3, ...)
    options$fixedDimension <- numeric(0)
    set.seed(1)
    fit <- fitOverK(curves, 1:2, options, "bic", FALSE, quote(corvalane()), engine = recording)
    list(inputs = inputs, fit = fit)
  }
  defaults <- inputsOf()
  for (input in defaults$inputs) {
    expect_identical(input@dimensionRule, "bic")
    # the rule per curve reaches the engine as its absolute rule
    expect_identical(input@relativeTolerance, FALSE)
    expect_equal(input@epsilon, 1e-4 * 40)
    expect_identical(input@commonCovariance, FALSE)
  }
  run <- inputsOf(covariance = "best", subspace = "best", dimension = "bic",
                  tolerance = "relative", epsilon = 1e-6)
  forms <- criteria(run$fit)$form
  # K = 1: one form per space; K = 2: two residual forms and the common covariance
  expect_identical(criteria(run$fit)$K, rep(1:2, c(2, 6)))
  expect_identical(sum(grepl("^common covariance", forms)), 2L)
  # the main runs of the forms, from the start their K shares (found by a
  # run of its random starts, which comes first)
  mainRuns <- Filter(function(input) input@nbInit == 0, run$inputs)
  common <- vapply(mainRuns, function(input) input@commonCovariance, NA)
  expect_identical(common, grepl("^common covariance", forms))
  for (input in run$inputs) {
    expect_identical(input@dimensionRule, "bic")
    expect_identical(input@relativeTolerance, TRUE)
    expect_identical(input@epsilon, 1e-6)
  }
  only <- inputsOf(covariance = "common", subspace = 1)
  expect_identical(criteria(only$fit)$form, rep("common covariance, whole space", 2))
  expect_error(corvalane(curves, K = 2, dimension = "aic"),
               "'dimension' must be one of \"bic\", \"screeBic\", \"scree\"")
  expect_error(corvalane(curves, K = 2, covariance = "all"), "'covariance' must be one of")
  expect_error(corvalane(curves, K = 2, tolerance = "per curve"),
               "'tolerance' must be one of \"perCurve\", \"relative\", \"absolute\"")
})

test_that("the engine says whether and by which rule the main run stopped, as a hand count of its path does", {
  d <- growthData()
  n <- nrow(d$coefs)
  # the last change of the path against each rule's threshold; the
  # iteration limit where the rule is out of reach
  cases <- list(list(tolerance = "relative", epsilon = 1e-5, nbIteration = 200, converged = TRUE),
                list(tolerance = "absolute", epsilon = 1e-3, nbIteration = 200, converged = TRUE),
                list(tolerance = "perCurve", epsilon = 1e-4, nbIteration = 200, converged = TRUE),
                list(tolerance = "absolute", epsilon = 1e-12, nbIteration = 3, converged = FALSE))
  for (case in cases) {
    set.seed(1)
    fit <- corvalane(d, K = 2, nbInit = 2, tolerance = case$tolerance, epsilon = case$epsilon,
                     nbIteration = case$nbIteration, subspace = 1, residual = "common")
    path <- fit@loglikTotal
    m <- length(path)
    threshold <- switch(case$tolerance, relative = case$epsilon * abs(path[m]),
                        absolute = case$epsilon, perCurve = case$epsilon * n)
    byHand <- m >= 2L && abs(path[m] - path[m - 1L]) <= threshold
    info <- paste(case$tolerance, case$epsilon)
    expect_identical(byHand, case$converged, info = info)
    expect_identical(fit@converged, byHand, info = info)
    expect_identical(fit@stopReason, if (byHand) "converged" else "iterationLimit", info = info)
    if (!byHand) expect_identical(m - 1L, as.integer(case$nbIteration), info = info)
    expect_identical(fit@stoppingRule, if (case$tolerance == "relative") "relative" else "absolute",
                     info = info)
    crit <- criteria(fit)
    expect_identical(crit$converged[crit$chosen], byHand, info = info)
  }
})

test_that("the default stopping rule gives the same fit whatever the units of the curves", {
  d <- growthData()
  fitAt <- function(e, tolerance) {
    set.seed(1)
    corvalane(list(coefs = d$coefs * 2^e, basisProd = d$basisProd), K = 2, nbInit = 2,
              tolerance = tolerance)
  }
  base <- fitAt(0, "perCurve")
  for (e in c(-400, 400)) {
    scaled <- fitAt(e, "perCurve")
    expect_identical(length(scaled@loglikTotal), length(base@loglikTotal), info = e)
    expect_equal(scaled@tik, base@tik, tolerance = 1e-6, info = e)
  }
})
