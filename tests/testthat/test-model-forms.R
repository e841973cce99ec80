# The model forms of the projection scoring: the common residual variance,
# the choice of the form by BIC, and the parameter counts behind the criteria.

formsOf <- function() expand.grid(common = c(FALSE, TRUE), share = c(1, 0.95))

fitForm <- function(data, form, seed, ...) {
  set.seed(seed)
  corvalane(data, residual = if (form$common) "common" else "free", subspace = form$share, ...)
}

test_that("for every K the form of largest BIC is kept, as fitted alone", {
  d <- formCurves(n = 120, seed = 2)
  data <- corvalaneData(d$coefs, d$basisProd)
  set.seed(9)
  best <- corvalane(data, K = 2:3, nbInit = 3, subspace = "best")
  forms <- formsOf()
  # every form of a K is fitted from the stream of that K: alone, the same fit
  alone <- lapply(seq_len(nrow(forms)), function(f) fitForm(data, forms[f, ], 9, K = 2:3, nbInit = 3))
  winners <- integer(0)
  for (k in c("2", "3")) {
    bic <- vapply(alone, function(fit) fit@fits[[k]]@bic, numeric(1))
    winner <- which.max(bic)
    winners <- c(winners, winner)
    expect_identical(best@fits[[k]]@bic, max(bic), info = k)
    # the forms share their start, which alone each form draws itself: the
    # same partition, its clusters possibly numbered otherwise
    mineTik <- unname(posterior(best, K = as.integer(k)))
    aloneTik <- unname(posterior(alone[[winner]], K = as.integer(k)))
    relabel <- max.col(crossprod(mineTik, aloneTik), "first")
    expect_identical(sort(relabel), seq_len(ncol(mineTik)), info = k)
    expect_identical(mineTik, aloneTik[, relabel, drop = FALSE], info = k)
    mine <- criteria(best)[criteria(best)$K == as.integer(k), ]
    expect_identical(mine$form[which.max(mine$bic)],
                     sprintf("%s residual, %s", if (forms$common[winner]) "common" else "own",
                             if (forms$share[winner] < 1) "subspace of 95% of the variance"
                             else "whole space"), info = k)
  }
  # the fixture has a K where the first form (own residual, whole space) loses
  expect_true(any(winners != 1L))
})

# Groups of unequal sizes and spreads: a residual pooled without the
# clusters' weights is far from the one pooled with them.
unequalGroups <- function(seed = 3, p = 6) {
  set.seed(seed)
  group <- rep(1:2, c(60, 20))
  X <- matrix(rnorm(80 * p), 80) * ifelse(group == 1, 1, 0.3)
  X[group == 2, 1] <- X[group == 2, 1] + 4
  G <- crossprod(matrix(rnorm(p * p), p)) / p + diag(0.5, p)
  list(coefs = X, basisProd = G, group = group)
}

# What the clusters leave outside their d_k directions, pooled over their
# weights (the sums of their posteriors) and residual dimensions; or, with
# weighted = FALSE, the plain average over clusters.
pooledResidual <- function(z, tik, dims, weighted = TRUE) {
  trace <- dimensions <- 0
  for (k in seq_len(ncol(tik))) {
    w <- tik[, k]
    mu <- colSums(z * w) / sum(w)
    values <- eigen(crossprod(sweep(z, 2L, mu) * sqrt(w)) / sum(w), symmetric = TRUE)$values
    a <- if (weighted) sum(w) else 1
    trace <- trace + a * sum(values[-seq_len(dims[k])])
    dimensions <- dimensions + a * (ncol(z) - dims[k])
  }
  trace / dimensions
}

test_that("a common residual variance pools the clusters' residuals by their weights", {
  d <- unequalGroups()
  z <- d$coefs %*% denseGramFactor(d$basisProd)
  for (dims in list(c(1, 1), c(2, 1))) {
    set.seed(2)
    # run to a fixed point, where the posteriors are those the M-step used;
    # the fit returned is the best state of the main run, a fixed point only
    # when the run ends near it (from the Ward start here the best is its
    # first state, which the fixed dimensions then lower by 0.14), hence the
    # random and k-means starts alone, with the scree test's dimensions, only
    # growing
    fit <- corvalane(corvalaneData(d$coefs, d$basisProd), K = 2, residual = "common",
                     subspace = 1, fixedDimension = dims, epsilon = 0, nbIteration = 2000,
                     nbInit = 3, wardStart = FALSE, dimension = "scree",
                     increaseDimension = TRUE, tolerance = "absolute")
    info <- paste(dims, collapse = " ")
    for (k in 1:2) {
      w <- fit@tik[, k]
      expect_equal(colSums(d$coefs * w) / sum(w), fit@means[k, ], tolerance = 1e-7, info = info)
    }
    expected <- pooledResidual(z, fit@tik, fit@dimensions)
    expect_equal(fit@residualVar, rep(expected, 2), tolerance = 1e-6, info = info)
    # the fixture tells the weighted pool from the plain one
    plain <- pooledResidual(z, fit@tik, fit@dimensions, weighted = FALSE)
    expect_gt(abs(plain - expected) / expected, 0.1)
  }
})

test_that("AIC and BIC count the parameters of each form, counted by hand", {
  # 80 curves, 6 coefficients of full rank, K = 2 with 1 and 2 components:
  # proportions 1, means 2 * 6, directions and variances d (6 - (d + 1) / 2) + d,
  # residual variances 2 (own) or 1 (common).
  d <- unequalGroups(seed = 5)
  data <- corvalaneData(d$coefs, d$basisProd)
  directions <- (1 * (6 - 1) + 1) + (2 * (6 - 1.5) + 2)
  cases <- list(
    list(form = list(common = FALSE, share = 1), df = 1 + 12 + directions + 2),
    list(form = list(common = TRUE, share = 1), df = 1 + 12 + directions + 1))
  for (case in cases) {
    fit <- fitForm(data, case$form, 4, K = 2, fixedDimension = c(1, 2), nbInit = 2)
    ll <- fit@loglikelihood
    info <- paste("common =", case$form$common)
    expect_identical(attr(logLik(fit), "df"), as.integer(case$df), info = info)
    expect_equal(stats::AIC(fit), 2 * case$df - 2 * ll, tolerance = 1e-12, info = info)
    expect_equal(stats::BIC(fit), case$df * log(80) - 2 * ll, tolerance = 1e-12, info = info)
    expect_equal(criteria(fit)$df, case$df, info = info)
  }
  # A common subspace of dimension q: means and directions in q dimensions,
  # plus the subspace, the mean outside it, and there the 6 - q principal
  # directions of all curves (angles (6 - q)(5 - q) / 2) and their variances.
  fit <- fitForm(data, list(common = FALSE, share = 0.8), 4, K = 2, fixedDimension = c(1, 2),
                 nbInit = 2)
  q <- ncol(fit@subspace)
  expect_gt(q, 2)
  expect_lt(q, 6)
  expect_length(fit@outsideVar, 6 - q)
  df <- 1 + 2 * q + (1 * (q - 1) + 1 + 1) + (2 * (q - 1.5) + 2 + 1) + q * (6 - q) + (6 - q) +
    (6 - q) + (6 - q) * (5 - q) / 2
  expect_equal(stats::AIC(fit), 2 * df - 2 * fit@loglikelihood, tolerance = 1e-12)
  expect_equal(stats::BIC(fit), df * log(80) - 2 * fit@loglikelihood, tolerance = 1e-12)
})

test_that("curves spanning fewer dimensions than the space get one variance outside a subspace", {
  # 6 curves in 9 coefficients span 5 dimensions: 3 principal components
  # outside a subspace have no variance, so the outside is isotropic, with
  # one variance (counted once, no directions) that the dense reference
  # reproduces.
  set.seed(3)
  p <- 9
  coefs <- matrix(rnorm(6 * p), 6, p)
  W <- diag(p) + 0.3 * (abs(row(diag(p)) - col(diag(p))) == 1)
  input <- engineInput(coefs, W, K = 1, nbInit = 1, nbIterInit = 2, nbIteration = 5,
                       scoring = "projection", subspaceVariance = 0.5)
  out <- runEngine(input)
  q <- ncol(out@subspace)
  expect_lt(q, 5)
  expect_length(out@outsideVar, 1L)
  expect_length(out@outsideHarmonics, 0L)
  z <- sweep(coefs %*% denseGramFactor(W), 2L, colMeans(coefs %*% denseGramFactor(W)))
  U <- crossprod(denseGramFactor(W), out@subspace)
  expect_equal(out@outsideVar, (sum(z^2) - sum((z %*% U)^2)) / 6 / (p - q), tolerance = 1e-10)
  d <- as.integer(out@dimensions)
  nu <- q + d * (q - (d + 1) / 2) + d + (d < q) + q * (p - q) + (p - q) + 1
  expect_equal(out@bic, 2 * out@loglikelihood - nu * log(6), tolerance = 1e-10)
  expect_equal(out@loglikelihood, denseMixture(out, coefs, W)$loglik, tolerance = 1e-8)
})
