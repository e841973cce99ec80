# The clustering entry point's option slots: the dimension rule, the common
# covariance, the relative stopping rule and a list of extra starts. Inputs
# are built with new() so that each slot is set exactly as the test says.

optionInput <- function(d, K, ..., nbInit = 0, epsilon = 1e-8, nbIteration = 30,
                        fixedDimension = numeric(0), startTik = matrix(numeric(0), 0, 0),
                        subspaceVariance = 1) {
  methods::new("CorvalaneInput", coefs = d$coefs, basisProd = d$basisProd, K = K, thd = 0.2,
               epsilon = epsilon, nbInit = nbInit, nbIterInit = 3, nbIteration = nbIteration,
               increaseDimension = FALSE, hard = FALSE, fixedDimension = fixedDimension,
               scoring = "projection", startTik = startTik, commonResidual = FALSE,
               subspaceVariance = subspaceVariance, threads = 1, ...)
}

labelStart <- function(group, K = max(group)) {
  start <- matrix(0, length(group), K)
  start[cbind(seq_along(group), group)] <- 1
  start
}

fitOptions <- function(input) .Call(RcorvalaMain, input, new("CorvalaneOutput"))

test_that("the common covariance is the dense Gaussian of one covariance shared by all clusters", {
  d <- formCurves()
  start <- labelStart(d$group)
  cases <- expand.grid(rule = c("screeBic", "bic", "scree"), share = c(1, 0.95),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    info <- sprintf("rule %s, share %g", cases$rule[i], cases$share[i])
    fit <- fitOptions(optionInput(d, 3, dimensionRule = cases$rule[i], commonCovariance = TRUE,
                                  extraStarts = list(start), subspaceVariance = cases$share[i]))
    expect_length(unique(as.numeric(fit@dimensions)), 1L)
    for (k in 2:3) {
      expect_identical(fit@harmonics[[k]], fit@harmonics[[1]], info = info)
      expect_identical(fit@V[k, ], fit@V[1, ], info = info)
    }
    expect_length(unique(fit@residualVar), 1L)
    ref <- denseMixture(fit, d$coefs, d$basisProd)
    expect_true(is.finite(fit@loglikelihood), info = info)
    expect_lt(max(abs(fit@tik - ref$tik)), 1e-10, label = paste("tik,", info))
    expect_lt(abs(fit@loglikelihood - ref$loglik) / abs(ref$loglik), 1e-10,
              label = paste("log-likelihood,", info))
  }
})

test_that("the common covariance's M-step is the pooled within-cluster covariance", {
  d <- formCurves()
  # at convergence the parameters are the M-step of the returned posteriors
  fit <- fitOptions(optionInput(d, 3, commonCovariance = TRUE, fixedDimension = c(2, 2, 2),
                                extraStarts = list(labelStart(d$group)), epsilon = 0,
                                nbIteration = 200))
  L <- denseGramFactor(d$basisProd)
  z <- d$coefs %*% L
  weights <- colSums(fit@tik)
  means <- crossprod(fit@tik, d$coefs) / weights
  pooled <- Reduce(`+`, lapply(1:3, function(k) {
    centred <- sweep(z, 2L, drop(crossprod(L, means[k, ])))
    crossprod(centred * fit@tik[, k], centred)
  }))
  values <- eigen(pooled / nrow(z), symmetric = TRUE)$values
  expect_equal(as.numeric(fit@V[1, 1:2]), values[1:2], tolerance = 1e-9)
  expect_equal(fit@residualVar[1], mean(values[-(1:2)]), tolerance = 1e-9)
  expect_equal(unname(fit@means), unname(means), tolerance = 1e-9)
  expect_error(fitOptions(optionInput(d, 3, commonCovariance = TRUE, fixedDimension = c(2, 1, 2),
                                      extraStarts = list(labelStart(d$group)))),
               "same dimension")
})

test_that("the dimension rules choose d_k and match the dense Gaussian in the free form", {
  d <- formCurves()
  for (rule in c("screeBic", "bic", "scree")) {
    fit <- fitOptions(optionInput(d, 3, dimensionRule = rule,
                                  extraStarts = list(labelStart(d$group))))
    ref <- denseMixture(fit, d$coefs, d$basisProd)
    expect_lt(abs(fit@loglikelihood - ref$loglik) / abs(ref$loglik), 1e-10, label = rule)
  }
  # a group of pure isotropic noise: the likelihood rules give it no direction,
  # the scree test reads its random gaps as structure
  noisy <- formCurves(n = 240, p = 8)
  set.seed(9)
  noise <- noisy$group == 3
  noisy$coefs[noise, ] <- matrix(rnorm(sum(noise) * 8), ncol = 8) + 8
  noisy$basisProd <- diag(8)
  dimensionsBy <- function(rule)
    as.numeric(fitOptions(optionInput(noisy, 3, dimensionRule = rule,
                                      extraStarts = list(labelStart(noisy$group))))@dimensions)
  expect_identical(dimensionsBy("screeBic"), c(1, 1, 0))
  expect_identical(dimensionsBy("bic"), c(1, 1, 0))
  expect_gt(dimensionsBy("scree")[3], 1)
  expect_error(fitOptions(optionInput(d, 3, dimensionRule = "BIC", extraStarts = list(labelStart(d$group)))),
               "dimensionRule must be \"screeBic\", \"bic\" or \"scree\", not \"BIC\"")
})

test_that("the relative stopping rule stops at the first change within epsilon of the log-likelihood", {
  d <- formCurves(n = 150, seed = 3)
  set.seed(2)
  start <- matrix(runif(150 * 3), ncol = 3)
  start <- 0.7 * start / rowSums(start) + 0.3 * labelStart(d$group)
  # |L| is about 900: a relative 1e-2 is an absolute change of about 9
  fits <- lapply(c(relative = TRUE, absolute = FALSE), function(relative)
    fitOptions(optionInput(d, 3, epsilon = 1e-2, nbIteration = 100, relativeTolerance = relative,
                           extraStarts = list(start))))
  path <- fits$relative@loglikTotal[-1]  # after the first iteration
  within <- abs(diff(path)) <= 1e-2 * abs(path[-1])
  expect_true(within[length(within)])
  expect_false(any(within[-length(within)]))
  expect_gt(abs(diff(tail(path, 2))), 1e-2)  # which the absolute rule would not stop at
  expect_lt(length(fits$relative@loglikTotal), length(fits$absolute@loglikTotal))
})

test_that("extra starts run in order after startTik, and alone with nbInit = 0", {
  d <- formCurves()
  truth <- labelStart(d$group)
  set.seed(2)
  poor <- matrix(runif(nrow(truth) * 3), ncol = 3)
  poor <- poor / rowSums(poor)
  viaTik <- fitOptions(optionInput(d, 3, startTik = truth))
  viaList <- fitOptions(optionInput(d, 3, extraStarts = list(truth)))
  expect_identical(viaList@loglikelihood, viaTik@loglikelihood)
  expect_identical(viaList@cls, viaTik@cls)
  # a partition as its labels is the start of its one-hot posteriors
  viaLabels <- fitOptions(optionInput(d, 3, extraStarts = list(as.integer(d$group))))
  expect_identical(viaLabels@tik, viaTik@tik)
  expect_identical(fitOptions(optionInput(d, 3, extraStarts = list(as.double(d$group))))@tik,
                   viaTik@tik)
  both <- fitOptions(optionInput(d, 3, startTik = poor, extraStarts = list(poor, truth)))
  expect_gte(both@loglikelihood, viaTik@loglikelihood - 1e-8 * abs(viaTik@loglikelihood))
  # with nbInit = 0 no random start runs: the result does not depend on the seed
  set.seed(3); a <- fitOptions(optionInput(d, 3, extraStarts = list(poor, truth)))
  set.seed(4); b <- fitOptions(optionInput(d, 3, extraStarts = list(poor, truth)))
  expect_identical(a@tik, b@tik)

  n <- nrow(truth)
  expect_error(fitOptions(optionInput(d, 3, extraStarts = list(truth, truth[, 1:2]))),
               sprintf("extraStarts\\[\\[2\\]\\] must be %d x 3", n))
  negative <- truth
  negative[1, 1] <- -1
  expect_error(fitOptions(optionInput(d, 3, extraStarts = list(negative))),
               "extraStarts\\[\\[1\\]\\] must hold non-negative finite numbers")
  expect_error(fitOptions(optionInput(d, 3, extraStarts = list(truth * NA))),
               "non-negative finite")
  expect_error(fitOptions(optionInput(d, 3, extraStarts = list())), "nbInit")
  for (labels in list(replace(d$group, 1, 4), replace(d$group, 2, 0), replace(d$group, 3, 1.5),
                      replace(as.double(d$group), 4, NA)))
    expect_error(fitOptions(optionInput(d, 3, extraStarts = list(labels))),
                 "extraStarts\\[\\[1\\]\\] as a partition must hold labels from 1 to K = 3")
  expect_error(fitOptions(optionInput(d, 3, extraStarts = list(d$group[-1]))),
               sprintf("extraStarts\\[\\[1\\]\\] as a partition must give one label per curve \\(%d\\)", n))
})
