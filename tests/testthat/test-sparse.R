# corvalane() on curves observed at a few points each: the model of their
# observed values, against plain-R densities and posteriors, its EM, its
# agreement with the dense fit on densely sampled curves, the data forms it
# reads and what it refuses.

# Two groups of curves on [0, 1] (a sine bump against a rising line, each
# with a random amplitude), observed at 5 to 8 random points of a grid of 40.
sparseFixture <- function(n = 60, seed = 1) {
  set.seed(seed)
  grid <- seq(0, 1, length.out = 40)
  group <- rep(1:2, length.out = n)
  values <- t(vapply(group, function(k) {
    shape <- if (k == 1) sin(pi * grid) else 2 * grid - 0.5
    rnorm(1, 1, 0.2) * shape + rnorm(40, sd = 0.05)
  }, numeric(40)))
  sparse <- values
  for (i in seq_len(n)) sparse[i, -sample(40, sample(5:8, 1))] <- NA
  list(values = values, sparse = sparse, grid = grid, group = group)
}

sparseFixtureFit <- local({
  fit <- NULL
  function() {
    if (is.null(fit)) {
      d <- sparseFixture()
      set.seed(2)
      fit <<- suppressMessages(corvalane(d$sparse, K = 1:3, argvals = d$grid, nbInit = 3))
    }
    fit
  }
})

# log N(y_i; S_i mu_k, S_i Sigma_k S_i' + sigma^2 I) and the posteriors, by
# the m x m covariance of every curve's values, in plain R: Sigma_k in the
# coefficients from the whitened Q diag(lambda) Q' + eta (I - QQ').
plainSparseEStep <- function(fit, curves) {
  basis <- fit@data$blocks[[1]]$basis
  R <- chol(fit@data$basisProd)  # W = R'R, z = Rc
  Rinv <- solve(R)
  p <- ncol(R)
  noise <- fit@options$sparse$noiseVar[which(fit@criteria$chosen)]
  sigmas <- lapply(seq_len(fit@K), function(k) {
    d <- fit@dimensions[k]
    Q <- R %*% fit@harmonics[[k]][, seq_len(d), drop = FALSE]
    C <- fit@residualVar[k] * (diag(p) - tcrossprod(Q)) + Q %*% (fit@V[k, seq_len(d)] * t(Q))
    Rinv %*% C %*% t(Rinv)
  })
  logf <- t(vapply(curves, function(cv) {
    S <- Corvalane:::bsplineEval(basis, cv$t)
    vapply(seq_len(fit@K), function(k) {
      M <- S %*% sigmas[[k]] %*% t(S) + noise * diag(length(cv$t))
      r <- cv$y - S %*% fit@means[k, ]
      -0.5 * (length(r) * log(2 * pi) + determinant(M)$modulus + sum(r * solve(M, r)))
    }, numeric(1))
  }, numeric(fit@K)))
  logf <- matrix(logf, ncol = fit@K)
  joint <- sweep(logf, 2, log(as.numeric(fit@priorProportions)), `+`)
  top <- apply(joint, 1, max)
  total <- top + log(rowSums(exp(joint - top)))
  list(z = exp(joint - total), loglik = total)
}

test_that("the sparse fit's densities and posteriors are those of the plain-R E-step", {
  fit <- selectK(sparseFixtureFit(), 2, form = "sparse, dimension 1")
  d <- sparseFixture()
  curves <- lapply(seq_len(nrow(d$sparse)), function(i) {
    seen <- !is.na(d$sparse[i, ])
    list(t = d$grid[seen], y = d$sparse[i, seen])
  })
  plain <- plainSparseEStep(fit, curves)
  p <- predict(fit, d$sparse, argvals = d$grid)
  expect_equal(unname(p$loglik), plain$loglik, tolerance = 1e-8)
  expect_equal(unname(p$z), plain$z, tolerance = 1e-8)
  expect_equal(unname(posterior(fit)), plain$z, tolerance = 1e-6)
  expect_equal(fit@loglikelihood, sum(plain$loglik), tolerance = 1e-8)

  # one point, by hand: y ~ sum_k pi_k N(s'mu_k, s'Sigma_k s + sigma^2)
  one <- list(list(argvals = 0.5, values = 0.7))
  s <- Corvalane:::bsplineEval(fit@data$blocks[[1]]$basis, 0.5)
  hand <- plainSparseEStep(fit, list(list(t = 0.5, y = 0.7)))
  expect_equal(unname(predict(fit, one)$loglik), hand$loglik, tolerance = 1e-8)
  R <- chol(fit@data$basisProd)
  noise <- fit@options$sparse$noiseVar[which(fit@criteria$chosen)]
  byHand <- vapply(1:2, function(k) {
    h <- R %*% fit@harmonics[[k]][, 1]
    C <- fit@residualVar[k] * (diag(ncol(R)) - tcrossprod(h)) + fit@V[k, 1] * tcrossprod(h)
    v <- s %*% solve(R) %*% C %*% t(solve(R)) %*% t(s) + noise
    fit@priorProportions[k] * dnorm(0.7, sum(s * fit@means[k, ]), sqrt(v))
  }, numeric(1))
  expect_equal(unname(predict(fit, one)$loglik), log(sum(byHand)), tolerance = 1e-8)
})

test_that("every sparse run's log-likelihood never decreases", {
  fit <- sparseFixtureFit()
  for (f in Filter(Negate(is.null), fit@formFits)) {
    path <- f@loglikTotal
    expect_true(all(diff(path) >= -1e-8 * abs(path[-1])), info = paste(f@dimensions, collapse = " "))
  }
})

test_that("the sparse fit finds the groups, and its criteria count its parameters", {
  fit <- sparseFixtureFit()
  d <- sparseFixture()
  expect_equal(fit@K, 2L)
  expect_equal(adjustedRand(clusters(fit), d$group), 1)
  crit <- criteria(fit)
  expect_setequal(unique(crit$form), sprintf("sparse, dimension %d", 0:4))
  p <- ncol(fit@data$coefs)
  dims <- as.integer(sub("sparse, dimension ", "", crit$form))
  count <- (crit$K - 1) + crit$K * p + crit$K * (dims * p - dims * (dims + 1) / 2 + dims + 1) + 1
  expect_equal(crit$df, count)
  expect_equal(crit$bic, 2 * crit$loglikelihood - crit$df * log(nrow(d$sparse)))
  expect_equal(BIC(fit), -fit@bic)
})

test_that("clusters of a common covariance share it, and the criteria count it once", {
  d <- sparseFixture(n = 40, seed = 7)
  set.seed(3)
  fit <- suppressMessages(corvalane(d$sparse, K = 2, argvals = d$grid, nbInit = 2,
                                    covariance = "common", fixedDimension = 1))
  expect_equal(criteria(fit)$form, "sparse, common covariance, dimension 1")
  expect_equal(fit@harmonics[[1]], fit@harmonics[[2]])
  expect_equal(fit@V[1, ], fit@V[2, ])
  expect_equal(fit@residualVar[1], fit@residualVar[2])
  p <- ncol(fit@data$coefs)
  expect_equal(criteria(fit)$df, 1 + 2 * p + (p - 1 + 1 + 1) + 1)
  expect_true(all(diff(fit@loglikTotal) >= -1e-8 * abs(fit@loglikTotal[-1])))
  expect_equal(adjustedRand(clusters(fit), d$group), 1)
})

test_that("on densely sampled curves the sparse model agrees with the dense fit", {
  d <- sparseFixture(n = 40, seed = 3)
  set.seed(1)
  dense <- corvalane(d$values, K = 2, argvals = d$grid, nbasis = 8, nbInit = 3)
  set.seed(1)
  sparse <- corvalane(d$values, K = 2, argvals = d$grid, nbasis = 8, nbInit = 3, sparse = "always")
  expect_equal(adjustedRand(clusters(dense), clusters(sparse)), 1)
  expect_match(capture.output(show(sparse))[3], "reduced-rank Gaussian processes")
})

test_that("the sparse forms of curves give the same fit as the matrix with NA", {
  d <- sparseFixture(n = 30, seed = 4)
  curves <- lapply(seq_len(nrow(d$sparse)), function(i) {
    seen <- !is.na(d$sparse[i, ])
    list(argvals = d$grid[seen], values = d$sparse[i, seen])
  })
  long <- data.frame(id = rep(seq_along(curves), vapply(curves, function(x) length(x$values), 1L)),
                     argvals = unlist(lapply(curves, `[[`, "argvals")),
                     values = unlist(lapply(curves, `[[`, "values")))
  forms <- list(list = curves, long = long,
                pace = list(Lt = lapply(curves, `[[`, "argvals"), Ly = lapply(curves, `[[`, "values")))
  if (requireNamespace("funData", quietly = TRUE))
    forms$irreg <- funData::irregFunData(lapply(curves, `[[`, "argvals"), lapply(curves, `[[`, "values"))
  set.seed(5)
  expect_message(reference <- corvalane(d$sparse, K = 2, argvals = d$grid, nbInit = 2),
                 "too few points to determine")
  for (name in names(forms)) {
    set.seed(5)
    fit <- suppressMessages(corvalane(forms[[name]], K = 2, nbInit = 2))
    expect_equal(fit@loglikelihood, reference@loglikelihood, tolerance = 1e-10, info = name)
    expect_equal(unname(clusters(fit)), unname(clusters(reference)), info = name)
  }
})

test_that("the methods of a sparse fit work or say why not", {
  fit <- sparseFixtureFit()
  d <- sparseFixture()
  expect_length(clusters(fit), nrow(d$sparse))
  expect_equal(dim(posterior(fit, K = 3)), c(nrow(d$sparse), 3L))
  three <- selectK(fit, 3)
  expect_equal(three@K, 3L)
  expect_output(show(summary(fit)), "sparse, dimension")
  # the parameters of the chosen fit, with the noise of the observed values
  par <- summary(fit, parameters = TRUE)@parameters
  expect_equal(par$noise, fit@options$sparse$noiseVar[fit@criteria$chosen], tolerance = 0)
  expect_equal(par$residual, as.numeric(fit@residualVar), tolerance = 0)
  expect_output(show(summary(fit, parameters = TRUE)), "Noise variance of the observed values")
  wide <- criteria(fit, wide = TRUE)
  expect_identical(dim(wide), c(length(unique(fit@criteria$K)),
                                length(unique(fit@criteria$form))))
  expect_true(drawsWithoutError(plot(fit)))
  expect_true(drawsWithoutError(plot(three, "curves")))
  expect_true(drawsWithoutError(plot(fit, "criteria")))
  expect_true(drawsWithoutError(plot(fit, "loglik")))
  # new curves, from their observed values
  newCurves <- sparseFixture(n = 20, seed = 9)
  p <- predict(fit, newCurves$sparse, argvals = newCurves$grid)
  expect_equal(adjustedRand(p$classification, newCurves$group), 1)
  expect_equal(rowSums(p$z), rep(1, 20), tolerance = 1e-12, ignore_attr = TRUE)
  # a matrix on the fit's grid needs no argvals; one on another grid does
  expect_equal(predict(fit, newCurves$sparse)$z, p$z)
  expect_error(predict(fit, newCurves$sparse[, 1:10]), "sampling points of the 10 columns")
  expect_error(predict(fit, list(list(argvals = 2, values = 1))), "must lie in the fit's range")
  expect_error(predict(fit, newCurves$sparse, argvals = newCurves$grid, nbasis = 5), "only be the fit's")
  expect_equal(dim(fitted(fit)), dim(fit@data$coefs))
})

test_that("sparse data are refused where the model cannot fit them", {
  d <- sparseFixture(n = 20, seed = 6)
  cases <- list(
    list(args = list(d$sparse, argvals = d$grid, sparse = "never"), error = "too few observed points"),
    list(args = list(d$sparse, argvals = d$grid, thd = 0.5), error = "'thd' does not apply"),
    list(args = list(d$sparse, argvals = d$grid, residual = "common", subspace = 1),
         error = "'residual', 'subspace' do not apply"),
    list(args = list(d$sparse, argvals = d$grid, tolerance = "relative"), error = "perCurve"),
    list(args = list(d$sparse, argvals = d$grid, fixedDimension = 10), error = "fixedDimension"),
    list(args = list(d$sparse, argvals = d$grid, nbasis = 60), error = "nbasis"),
    list(args = list(list(list(argvals = 1:3, values = c(1, NA, NA)), list(argvals = 1, values = NA_real_))),
         error = "has no observed value"),
    list(args = list(list(list(argvals = 1:2, values = 1))), error = "as many numeric points"),
    list(args = list(data.frame(id = 1:4, argvals = 1:4, values = 1:4), sparse = "never"),
         error = "use sparse = \"auto\""),
    list(args = list(d$sparse, argvals = d$grid, varWeights = "equal"), error = "varWeights"))
  for (case in cases)
    expect_error(suppressMessages(do.call(corvalane, c(case$args, K = 2))), case$error, fixed = TRUE,
                 info = case$error)
  expect_error(corvalane(d$sparse, argvals = d$grid, sparse = "sometimes"), "'sparse' must be one of")
})

test_that("a time limit stops a sparse fit that would run for hours, with R's own error", {
  skip_on_cran()
  skipUnderValgrind()
  skipUnlessForking()
  d <- sparseFixture(n = 200, seed = 8)
  listed <- Corvalane:::sparseCurveList(d$sparse, d$grid)
  basis <- Corvalane:::sparseBasis(listed, NULL)
  design <- Corvalane:::sparseDesign(listed, basis)
  gram <- Corvalane:::bsplineGram(basis)
  options <- list(K = 3, nbInit = 1, nbIterInit = 1, nbIteration = .Machine$integer.max,
                  epsilon = -1, hard = FALSE, threads = 1, dimensions = 2L, startDimension = 2L,
                  kmeansStart = FALSE)
  r <- evalInChild(quote({
    started <- proc.time()[["elapsed"]]
    limited <- tryCatch({
      setTimeLimit(elapsed = 0.5, transient = TRUE)
      Corvalane:::callSparseFit(design, gram, options)
      "finished"
    }, error = function(e) conditionMessage(e))
    setTimeLimit()
    list(limited = limited, seconds = proc.time()[["elapsed"]] - started)
  }), timeout = 60)
  expect_identical(r$outcome, "value")
  expect_match(r$value$limited, "reached elapsed time limit", fixed = TRUE)
  expect_lt(r$value$seconds, 5)
})
