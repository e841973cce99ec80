# The projection scoring against a plain-R implementation of its formulas,
# and the properties that make it a density: scale, fixed points, empty flag.

# One iteration of the projection model from posteriors tik, in plain R:
# whitening by eigen(W), weighted moments, scree dimension capped one below
# the cluster's rank, scores, residuals, log-densities, posteriors. The
# log-likelihood is that of the new state: the proportions are refreshed from
# the new posteriors, the densities are the M-step's. With `common`, one
# residual variance pooled over the clusters' weights and residual
# dimensions; with `share` < 1, the clusters live in the leading principal
# subspace of all curves holding that share of their variance, and outside
# it every curve has the same normal density about the mean of all curves.
projectionIteration <- function(X, W, tik, thd, common = FALSE, share = 1) {
  e <- eigen(W, symmetric = TRUE)
  keep <- e$values > 1e-12 * max(e$values)
  L <- e$vectors[, keep, drop = FALSE] %*% diag(sqrt(e$values[keep]), sum(keep))
  dual <- e$vectors[, keep, drop = FALSE] %*% diag(1 / sqrt(e$values[keep]), sum(keep))
  Z <- X %*% L
  common0 <- commonSubspaceOf(Z, share)
  Y <- common0$coordinates
  r <- ncol(Y)
  K <- ncol(tik)
  logDensity <- matrix(0, nrow(X), K)
  means <- matrix(0, K, ncol(X))
  dims <- integer(K)
  b <- trace <- weight <- numeric(K)
  values <- vector("list", K)
  scores <- vector("list", K)
  for (k in seq_len(K)) {
    weight[k] <- sum(tik[, k])
    w <- tik[, k] / weight[k]
    mu <- colSums(Y * w)
    Yc <- sweep(Y, 2, mu)
    S <- crossprod(Yc * sqrt(w))
    es <- eigen(S, symmetric = TRUE)
    lambda <- pmax(es$values, 0)
    rank <- sum(lambda > 1e-10 * lambda[1])
    d <- min(screeDimension(lambda, thd), max(rank - 1, 0))
    Q <- es$vectors[, seq_len(d), drop = FALSE]
    xi <- Yc %*% Q
    scores[[k]] <- list(xi = xi, res = rowSums(Yc^2) - rowSums(xi^2))
    trace[k] <- sum(lambda) - sum(lambda[seq_len(d)])
    b[k] <- trace[k] / (r - d)
    dims[k] <- d
    values[[k]] <- lambda[seq_len(d)]
    means[k, ] <- drop(dual %*% (common0$centre + common0$basis %*% mu))
  }
  if (common) b[] <- sum(weight * trace) / sum(weight * (r - dims))
  for (k in seq_len(K)) {
    lambda <- values[[k]]
    logDensity[, k] <- -0.5 * (rowSums(sweep(scores[[k]]$xi^2, 2, lambda, "/")) +
                                 sum(log(2 * pi * lambda))) -
      0.5 * (r - dims[k]) * log(2 * pi * b[k]) - scores[[k]]$res / (2 * b[k]) +
      common0$outsideTerm
  }
  logSumExp <- function(a) { top <- apply(a, 1, max); top + log(rowSums(exp(a - top))) }
  logJoint <- sweep(logDensity, 2, log(colMeans(tik)), "+")
  posterior <- exp(logJoint - logSumExp(logJoint))
  loglik <- sum(logSumExp(sweep(logDensity, 2, log(colMeans(posterior)), "+")))
  list(tik = posterior, loglik = loglik, dims = dims, b = b, values = values, r = r,
       means = means, outsideVar = common0$outsideVar)
}

# The coordinates the clusters live in: the whitened ones, or with share < 1
# those in the leading q principal directions of all curves about their
# mean, q the fewest that hold `share` of the variance (leaving at least one
# direction outside), with the log-density outside them: independent normal
# scores on the other principal directions, each with its variance.
commonSubspaceOf <- function(Z, share) {
  rank <- ncol(Z)
  whole <- list(coordinates = Z, centre = rep(0, rank), basis = diag(rank), outsideTerm = 0,
                outsideVar = numeric(0))
  if (share >= 1) return(whole)
  centre <- colMeans(Z)
  Zc <- sweep(Z, 2, centre)
  e <- eigen(crossprod(Zc) / nrow(Z), symmetric = TRUE)
  v <- pmax(e$values, 0)
  q <- 1
  while (q < rank - 1 && sum(v[seq_len(q)]) < share * sum(v)) q <- q + 1
  U <- e$vectors[, seq_len(q), drop = FALSE]
  Y <- Zc %*% U
  v0 <- v[-seq_len(q)]
  S0 <- Zc %*% e$vectors[, -seq_len(q), drop = FALSE]
  list(coordinates = Y, centre = centre, basis = U, outsideVar = v0,
       outsideTerm = -0.5 * sum(log(2 * pi * v0)) - 0.5 * rowSums(sweep(S0^2, 2, v0, "/")))
}

projectionInput <- function(d, tik, thd = 0.2, scoring = "projection") {
  engineInput(d$coefs, d$basisProd, K = ncol(tik), thd = thd, nbInit = 0,
              nbIterInit = 1, nbIteration = 1, epsilon = -1, scoring = scoring,
              startTik = tik)
}

oneHot <- function(labels, K = max(labels)) {
  tik <- matrix(0, length(labels), K)
  tik[cbind(seq_along(labels), labels)] <- 1
  tik
}

test_that("the projection scoring matches its formulas in plain R, for K = 1 and K = 2", {
  d <- twoGroupCurves(n = 40, p = 6, shift = 2)
  set.seed(3)
  cases <- list(K1 = matrix(1, 40, 1),
                K2 = { u <- runif(40); cbind(u, 1 - u) })
  for (name in names(cases)) {
    tik0 <- cases[[name]]
    # The engine runs one start iteration from tik0, then one main iteration.
    first <- projectionIteration(d$coefs, d$basisProd, tik0, thd = 0.2)
    second <- projectionIteration(d$coefs, d$basisProd, first$tik, thd = 0.2)
    out <- runEngine(projectionInput(d, tik0))
    expect_equal(out@tik, second$tik, tolerance = 1e-8, info = name)
    expect_equal(out@loglikelihood, second$loglik, tolerance = 1e-8, info = name)
    expect_equal(as.integer(out@dimensions), second$dims, info = name)
    expect_equal(out@residualVar, second$b, tolerance = 1e-8, info = name)
    expect_equal(out@means, second$means, tolerance = 1e-10, info = name)
    for (k in seq_len(ncol(tik0))) {
      dk <- second$dims[k]
      expect_equal(out@V[k, seq_len(dk)], second$values[[k]], tolerance = 1e-8, info = name)
      expect_true(all(out@V[k, -seq_len(dk)] == 0), info = name)
    }
    # The criteria count the free parameters of the model.
    r <- second$r
    K <- ncol(tik0)
    nu <- (K - 1) + K * r + sum(second$dims * (r - (second$dims + 1) / 2) + second$dims + 1)
    expect_equal(out@bic, 2 * out@loglikelihood - nu * log(40), tolerance = 1e-10, info = name)
    expect_equal(out@aic, 2 * (out@loglikelihood - nu), tolerance = 1e-10, info = name)
  }
})

test_that("every model form matches its formulas in plain R", {
  d <- twoGroupCurves(n = 60, p = 6, shift = 2)
  set.seed(4)
  u <- runif(60)
  tik0 <- cbind(u, 1 - u)
  forms <- expand.grid(common = c(FALSE, TRUE), share = c(1, 0.8))
  for (f in seq_len(nrow(forms))) {
    form <- forms[f, ]
    info <- sprintf("common = %s, share = %g", form$common, form$share)
    first <- projectionIteration(d$coefs, d$basisProd, tik0, 0.2, form$common, form$share)
    second <- projectionIteration(d$coefs, d$basisProd, first$tik, 0.2, form$common, form$share)
    input <- projectionInput(d, tik0)
    input@commonResidual <- form$common
    input@subspaceVariance <- form$share
    out <- runEngine(input)
    expect_equal(out@tik, second$tik, tolerance = 1e-8, info = info)
    expect_equal(out@loglikelihood, second$loglik, tolerance = 1e-10, info = info)
    expect_equal(as.integer(out@dimensions), second$dims, info = info)
    expect_equal(out@residualVar, second$b, tolerance = 1e-8, info = info)
    expect_equal(out@means, second$means, tolerance = 1e-8, info = info)
    expect_equal(out@outsideVar, second$outsideVar, tolerance = 1e-10, info = info)
    expect_identical(ncol(out@subspace), if (form$share < 1) second$r else 0L, info = info)
    for (k in 1:2)
      expect_equal(out@V[k, seq_len(second$dims[k])], second$values[[k]], tolerance = 1e-8,
                   info = info)
  }
})

test_that("the harmonics are orthonormal functions", {
  d <- twoGroupCurves(n = 40, p = 6, shift = 2)
  out <- runEngine(projectionInput(d, oneHot(d$group)))
  expect_length(out@harmonics, 2)
  for (k in 1:2) {
    h <- out@harmonics[[k]]
    expect_equal(dim(h), c(6L, as.integer(out@dimensions[k])))
    # orthonormal in the L2 inner product of the functions
    expect_equal(crossprod(h, d$basisProd %*% h), diag(ncol(h)), tolerance = 1e-8)
  }
})

test_that("scaling the data by 10 shifts the log-likelihood by -n p log 10 and keeps tik", {
  d <- twoGroupCurves(n = 40, p = 6, shift = 2)
  set.seed(5)
  u <- runif(40)
  tik0 <- cbind(u, 1 - u)
  base <- runEngine(projectionInput(d, tik0))
  scaled <- runEngine(projectionInput(within(d, coefs <- coefs * 10), tik0))
  expect_equal(scaled@loglikelihood, base@loglikelihood - 40 * 6 * log(10), tolerance = 1e-10)
  expect_equal(scaled@tik, base@tik, tolerance = 1e-10)
  expect_equal(scaled@dimensions, base@dimensions)
  # Far beyond the range where the Gram products are representable (the
  # variances themselves, scale^2, are not representable there either).
  for (scale in c(1e155, 1e-165)) {
    extreme <- runEngine(projectionInput(within(d, coefs <- coefs * scale), tik0))
    expect_equal(extreme@loglikelihood, base@loglikelihood - 40 * 6 * log(scale),
                 tolerance = 1e-10, info = scale)
    expect_equal(extreme@tik, base@tik, tolerance = 1e-8, info = scale)
    expect_equal(extreme@means / scale, base@means, tolerance = 1e-8, info = scale)
  }
})

test_that("a right partition stays right with projection scores, not with eigenvector scores", {
  # Three well separated groups with their own main mode of variation.
  set.seed(11)
  p <- 8
  n <- 90
  group <- rep(1:3, each = 30)
  centres <- matrix(rnorm(3 * p, sd = 3), 3, p)
  modes <- matrix(rnorm(3 * p), 3, p)
  X <- centres[group, ] + rnorm(n, sd = 2) * modes[group, ] + matrix(rnorm(n * p, sd = 0.3), n)
  d <- list(coefs = X, basisProd = diag(p) + 0.1)
  kept <- function(scoring) {
    input <- projectionInput(d, oneHot(group))
    input@scoring <- scoring
    input@nbIteration <- 1
    out <- runEngine(input)
    adjustedRand(out@cls, group)
  }
  expect_gte(kept("projection"), 0.95)
  expect_lt(kept("eigenvector"), 0.95)
})

test_that("the empty flag says whether the fit has a cluster without curves", {
  d <- twoGroupCurves(n = 40, p = 6, shift = 4)
  # Starts that empty a cluster are followed by others; a flag raised by one
  # of them must not reach the result unless its own clusters are empty.
  tik <- oneHot(c(rep(1, 20), rep(2:3, 10)), K = 3)
  for (scoring in c("projection", "eigenvector")) {
    out <- runEngine(projectionInput(d, tik, scoring = scoring))
    expect_identical(out@empty, any(tabulate(out@cls, 3) == 0), info = scoring)
    for (seed in 1:5) {
      set.seed(seed)
      out <- runEngine(engineInput(d$coefs, d$basisProd, K = 3, nbInit = 5, nbIterInit = 5,
                                   nbIteration = 50, hard = TRUE, scoring = scoring))
      expect_identical(out@empty, any(tabulate(out@cls, 3) == 0), info = paste(scoring, seed))
    }
  }
  # Projection scoring: a cluster given no curve cannot be estimated, so
  # such a start alone gives no fit.
  expect_error(runEngine(projectionInput(d, oneHot(rep(1:2, each = 20), K = 3))),
               "no random start gave a finite log-likelihood")
})

test_that("an input object without the scoring slot gets the eigenvector scoring", {
  OldInput <- setClass("OldInputForTest", representation(
    coefs = "matrix", basisProd = "matrix", K = "numeric", thd = "numeric",
    epsilon = "numeric", nbInit = "numeric", nbIterInit = "numeric",
    nbIteration = "numeric", increaseDimension = "logical", hard = "logical",
    fixedDimension = "numeric"), where = environment())
  d <- twoGroupCurves()
  make <- function(cls, ...) methods::new(cls, coefs = d$coefs, basisProd = d$basisProd, K = 2,
                                          thd = 0.2, epsilon = 1e-6, nbInit = 3, nbIterInit = 5,
                                          nbIteration = 20, increaseDimension = FALSE,
                                          hard = FALSE, fixedDimension = numeric(0), ...)
  set.seed(4)
  old <- runEngine(make("OldInputForTest"))
  set.seed(4)
  new <- runEngine(make("CorvalaneInput", scoring = "eigenvector",
                        startTik = matrix(numeric(0), 0, 0)))
  expect_identical(old@tik, new@tik)
  expect_identical(old@loglikelihood, new@loglikelihood)
  expect_error(runEngine(make("CorvalaneInput", scoring = "other",
                              startTik = matrix(numeric(0), 0, 0))), "scoring must be")
})

test_that("a common subspace counts its directions, mean and outside variances", {
  d <- twoGroupCurves(n = 60, p = 6, shift = 3)
  input <- projectionInput(d, oneHot(d$group))
  input@subspaceVariance <- 0.8
  out <- runEngine(input)
  q <- ncol(out@subspace)
  expect_gt(q, 0)
  expect_lt(q, 6)
  # the subspace is orthonormal in the functions' inner product
  expect_equal(crossprod(out@subspace, d$basisProd %*% out@subspace), diag(q), tolerance = 1e-8)
  dims <- as.integer(out@dimensions)
  # outside: the subspace, the mean, 6 - q variances and the (6 - q)(5 - q) / 2
  # angles of their directions
  nu <- 1 + 2 * q + sum(dims * (q - (dims + 1) / 2) + dims + 1) + q * (6 - q) + (6 - q) +
    (6 - q) + (6 - q) * (5 - q) / 2
  expect_equal(out@bic, 2 * out@loglikelihood - nu * log(60), tolerance = 1e-10)
  # outside variances: those of the principal components of all curves beyond q
  z <- Corvalane:::whitenCoefs(d$coefs, d$basisProd)
  e <- eigen(cov(z) * 59 / 60, symmetric = TRUE)
  values <- e$values
  expect_equal(out@outsideVar, values[-seq_len(q)], tolerance = 1e-8)
  H <- t(Corvalane:::whitenCoefs(t(out@outsideHarmonics), d$basisProd))
  expect_equal(abs(crossprod(H, e$vectors[, -seq_len(q)])), diag(6 - q), tolerance = 1e-6)
  expect_gte(sum(values[seq_len(q)]) / sum(values), 0.8)
  expect_lt(sum(values[seq_len(q - 1)]) / sum(values), 0.8)
})

test_that("a fit over many blocks of curves matches the plain-R iteration and ignores the thread count", {
  # 9000 curves: the passes over them merge several tasks of blocks.
  d <- twoGroupCurves(n = 9000, p = 5, shift = 2)
  set.seed(8)
  u <- runif(9000)
  tik0 <- cbind(u, 1 - u)
  first <- projectionIteration(d$coefs, d$basisProd, tik0, thd = 0.2)
  second <- projectionIteration(d$coefs, d$basisProd, first$tik, thd = 0.2)
  out <- runEngine(projectionInput(d, tik0))
  expect_equal(out@tik, second$tik, tolerance = 1e-8)
  expect_equal(out@loglikelihood, second$loglik, tolerance = 1e-10)
  expect_equal(as.integer(out@dimensions), second$dims)
  expect_equal(out@means, second$means, tolerance = 1e-10)

  forms <- list(plain = list(), common = list(commonResidual = TRUE),
                subspace = list(subspaceVariance = 0.8))
  for (name in names(forms)) {
    fitWith <- function(threads) {
      input <- projectionInput(d, tik0)
      input@nbIteration <- 5
      for (slot in names(forms[[name]])) methods::slot(input, slot) <- forms[[name]][[slot]]
      input@threads <- threads
      runEngine(input)
    }
    one <- fitWith(1)
    for (threads in c(2, 7)) {
      many <- withThreadsOnSmallData(fitWith(threads))
      expect_identical(many@tik, one@tik, info = paste(name, threads))
      expect_identical(many@loglikTotal, one@loglikTotal, info = paste(name, threads))
      expect_identical(many@means, one@means, info = paste(name, threads))
    }
  }
})

test_that("the fit reads R's matrix in place without changing it, and converts other types", {
  d <- twoGroupCurves(n = 60, p = 4, shift = 3)
  before <- d$coefs + 0
  doubles <- runEngine(projectionInput(d, oneHot(d$group)))
  expect_identical(d$coefs, before)
  # Whole numbers as an integer matrix: the same curves, converted.
  whole <- within(d, coefs <- round(coefs * 100))
  asInteger <- within(whole, storage.mode(coefs) <- "integer")
  expect_identical(runEngine(projectionInput(asInteger, oneHot(d$group)))@tik,
                   runEngine(projectionInput(whole, oneHot(d$group)))@tik)
  expect_true(all(is.finite(doubles@tik)))
})

test_that("a forked child fits on one thread after its parent used several", {
  skipUnlessForking()
  d <- twoGroupCurves(n = 3000, p = 5, shift = 2)
  input <- projectionInput(d, oneHot(d$group))
  input@nbIteration <- 3
  input@threads <- 4
  parent <- runEngine(input)  # starts the parent's thread pool
  child <- evalInChild(quote(runEngine(input)), timeout = 60)
  expect_identical(child$outcome, "value")
  if (identical(child$outcome, "value")) expect_identical(child$value@tik, parent@tik)
})
