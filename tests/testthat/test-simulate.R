# simulate(): curves drawn from a fit must follow the Gaussians of its
# clusters, as the plain-R dense covariance of helper-density.R writes them.

# Many draws against the fit's mixture: the cluster frequencies against the
# proportions, and each cluster's sample mean and covariance in whitened
# coordinates against the dense Gaussian. Standardised by the reference's
# Cholesky factor, the covariance must be the identity and the mean 0, each
# entry with a standard error of about 1/sqrt(n_k) (sqrt(2/n_k) on the
# diagonal); the bounds are 5 and 6 such errors, for the largest of at most
# 28 entries. A variance off by 10 % moves an entry by 0.1, 20 errors here.
expectDrawsMatch <- function(fit, draws, info) {
  L <- denseGramFactor(fit@data$basisProd)
  labels <- attr(draws, "cluster")
  n <- length(labels)
  share <- as.vector(fit@proportions)
  expect_lt(max(abs(tabulate(labels, fit@K) / n - share) / sqrt(share * (1 - share) / n)), 5,
            label = paste("cluster frequencies,", info))
  for (k in seq_len(fit@K)) {
    g <- denseClusterGaussian(fit, k, L)
    z <- draws$coefs[labels == k, , drop = FALSE] %*% L
    nk <- nrow(z)
    R <- chol(g$covariance)
    Ri <- backsolve(R, diag(ncol(R)))
    S <- crossprod(Ri, stats::cov(z) %*% Ri)
    m <- drop(crossprod(Ri, colMeans(z) - g$mean))
    expect_lt(max(abs(S - diag(nrow(S)))) * sqrt(nk), 6,
              label = sprintf("covariance of cluster %d, %s", k, info))
    expect_lt(max(abs(m)) * sqrt(nk), 5, label = sprintf("mean of cluster %d, %s", k, info))
  }
}

simulateForms <- list(
  "own residual, whole space" = list(residual = "free", subspace = 1),
  "common residual, whole space" = list(residual = "common", subspace = 1),
  "own residual, subspace of 95%" = list(residual = "free", subspace = 0.95),
  "common residual, subspace of 95%" = list(residual = "common", subspace = 0.95),
  "common covariance" = list(covariance = "common", subspace = 1),
  "subspace of 3 components" = list(residual = "free", subspace = 3),
  "dimensions 0, 2 and 1" = list(residual = "free", subspace = 1, fixedDimension = c(0, 2, 1)))

test_that("simulated curves follow every cluster's Gaussian in every model form", {
  d <- formCurves(n = 120, seed = 2)
  data <- corvalaneData(d$coefs, d$basisProd)
  for (info in names(simulateForms)) {
    set.seed(7)
    fit <- do.call(corvalane, c(list(data, K = 3, nbInit = 3), simulateForms[[info]]))
    if (grepl("subspace of", info)) expect_lt(ncol(fit@subspace), 7)
    draws <- simulate(fit, n = 30000, seed = 1)
    expect_s3_class(draws, "corvalaneData")
    expect_identical(draws$basisProd, fit@data$basisProd)
    expectDrawsMatch(fit, draws, info)
  }
  # outside the subspace, one variance in every direction (the form of a fit
  # with fewer curves than dimensions there)
  set.seed(7)
  fit <- corvalane(data, K = 3, nbInit = 3, residual = "free", subspace = 0.95)
  fit@outsideHarmonics <- matrix(0, 0, 0)
  fit@outsideVar <- mean(fit@outsideVar)
  expectDrawsMatch(fit, simulate(fit, n = 30000, seed = 1), "one variance outside the subspace")
})

test_that("with a singular Gram matrix the draws live on its range and keep the means' null part", {
  d <- formCurves(p = 6, seed = 4)
  # a redundant seventh basis function, the sum of the first two
  A <- cbind(diag(6), c(1, 1, 0, 0, 0, 0))
  W <- t(A) %*% d$basisProd %*% A
  set.seed(3)
  fit <- corvalane(corvalaneData(cbind(d$coefs, 0), W), K = 2, nbInit = 3, subspace = 1)
  draws <- simulate(fit, n = 30000, seed = 2)
  expectDrawsMatch(fit, draws, "singular Gram matrix")
  # the direction W does not see: the one of the cluster means, not noise
  null <- c(1, 1, 0, 0, 0, 0, -1) / sqrt(3)
  expect_lt(max(abs(W %*% null)), 1e-10)
  labels <- attr(draws, "cluster")
  expect_equal(drop(draws$coefs %*% null), drop(fit@means[labels, ] %*% null), tolerance = 1e-8)
  # a cluster's factor of a rank-deficient covariance, where QR pivots a
  # column away (a basis function no draw moves): R'R is still F'F
  set.seed(1)
  F <- matrix(rnorm(6 * 4), 6) %*% matrix(rnorm(4 * 7), 4)
  F[, 3] <- 0
  R <- Corvalane:::triangularFactor(F)
  expect_lt(max(abs(crossprod(R) - crossprod(F))), 1e-12 * max(abs(crossprod(F))))
})

test_that("curves of several functional variables are drawn in the fit's weighted space", {
  skip_if_not_installed("fda")
  b <- fda::create.bspline.basis(c(0, 1), 6)
  s <- sampledCurves(n = 40)
  fd1 <- fda::smooth.basis(s$argvals, t(s$values), b)$fd
  fd2 <- fda::smooth.basis(s$argvals, t(10 * s$values^2), b)$fd
  set.seed(2)
  fit <- corvalane(list(level = fd1, square = fd2), K = 2, nbInit = 3, subspace = 1)
  draws <- simulate(fit, n = 30000, seed = 5)
  expect_identical(draws$blocks, fit@data$blocks)
  expectDrawsMatch(fit, draws, "two variables")
  # refitted as they are, the draws keep the fit's weights of the variables
  refit <- corvalane(simulate(fit, seed = 6), K = 2, nbInit = 3, subspace = 1)
  expect_identical(refit@data$basisProd, fit@data$basisProd)
})

test_that("a fit of simulated curves finds the clusters they were drawn from", {
  d <- separatedCurves(K = 3, n = 150, p = 8, spread = 4, sd = 0.5, seed = 11)
  group <- d$group
  fit <- corvalane(corvalaneData(d$coefs, d$basisProd), K = 3, nbInit = 3)
  expect_gt(adjustedRand(clusters(fit), group), 0.99)
  curves <- simulate(fit, n = 300, seed = 4)
  set.seed(12)
  refit <- corvalane(curves, K = 2:4, nbInit = 3)
  expect_identical(refit@K, 3L)
  expect_gt(adjustedRand(clusters(refit), attr(curves, "cluster")), 0.98)
  # the refit's clusters are the fit's, up to relabelling: matched by mean
  match <- apply(refit@means, 1L, function(m) which.min(colSums((t(fit@means) - m)^2)))
  expect_setequal(match, 1:3)
})

test_that("curves smoothed from values come back in the fit's B-spline basis", {
  set.seed(1)
  fit <- corvalane(berkeleyGrowth$height, K = 2, argvals = berkeleyGrowth$age,
                   nbasis = 12, nbInit = 3)
  curves <- simulate(fit, seed = 1)
  expect_identical(dim(curves$coefs), c(93L, 12L))
  expect_identical(curves$blocks[[1]]$basis, fit@data$blocks[[1]]$basis)
  expect_identical(curves$argvals, fit@data$argvals)
  # the fit scores them as its own basis, and plots them
  expect_length(predict(fit, curves)$classification, 93L)
  set.seed(2)
  refit <- corvalane(curves, K = 2, nbInit = 3)
  expect_true(drawsWithoutError(plot(refit)))
})

test_that("simulate() follows stats::simulate() for seed and nsim", {
  set.seed(1)
  fit <- corvalane(growthData(), K = 2, nbInit = 3)
  set.seed(99)
  before <- .Random.seed
  one <- simulate(fit, seed = 3)
  # a seed leaves the caller's generator where it was
  expect_identical(.Random.seed, before)
  expect_identical(simulate(fit, seed = 3), one)
  expect_identical(attr(one, "seed"), structure(3, kind = as.list(RNGkind())))
  # without a seed: the draws of the current state, which is recorded
  set.seed(3)
  state <- .Random.seed
  plain <- simulate(fit)
  expect_identical(attr(plain, "seed"), state)
  expect_identical(unclass(plain)[names(one)], unclass(one)[names(one)])
  expect_identical(attr(plain, "cluster"), attr(one, "cluster"))
  # nsim: a list of data sets, the first the one of nsim = 1
  sets <- simulate(fit, nsim = 3, seed = 3, n = 20)
  expect_length(sets, 3L)
  expect_identical(attr(sets, "seed"), attr(one, "seed"))
  expect_true(all(vapply(sets, function(s) nrow(s$coefs) == 20L && length(attr(s, "cluster")) == 20L, NA)))
  expect_false(identical(sets[[1]]$coefs, sets[[2]]$coefs))
  expect_identical(sets[[1]]$coefs, simulate(fit, seed = 3, n = 20)$coefs)
  # the seed is recorded with the kind of generator it seeded
  old <- RNGkind("L'Ecuyer-CMRG")
  on.exit(RNGkind(old[1]), add = TRUE)
  lecuyer <- simulate(fit, seed = 3)
  expect_identical(attr(lecuyer, "seed"), structure(3, kind = as.list(RNGkind())))
})

test_that("simulate() refuses what it cannot draw and arguments it does not take", {
  set.seed(1)
  fit <- corvalane(growthData(), K = 2, nbInit = 2)
  expect_error(simulate(fit, nsim = 0), "'nsim' must be at least 1")
  expect_error(simulate(fit, seed = "a"), "'seed' must be NULL or one whole number")
  expect_error(simulate(fit, n = 2.5), "'n' must be a single whole number")
  expect_error(simulate(fit, nsims = 2), "did you mean 'nsim'")
  eigen <- corvalane(growthData(), K = 2, nbInit = 2, scoring = "eigenvector")
  expect_error(simulate(eigen), "scoring = \"projection\"")
  sparse <- berkeleyGrowth$height[1:40, ]
  for (i in seq_len(nrow(sparse))) sparse[i, -sample(ncol(sparse), 6)] <- NA
  sparseFit <- suppressMessages(corvalane(sparse, K = 1:2, argvals = berkeleyGrowth$age, nbInit = 2))
  expect_error(simulate(sparseFit), "sparsely observed")
})
