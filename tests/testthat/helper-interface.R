# Fixtures and plain-R references for the tests of the user interface.

# Adjusted Rand index of two partitions (Hubert and Arabie), from the
# contingency table.
adjustedRand <- function(a, b) {
  tab <- table(a, b)
  pairs <- sum(choose(tab, 2))
  rows <- sum(choose(rowSums(tab), 2))
  cols <- sum(choose(colSums(tab), 2))
  expected <- rows * cols / choose(sum(tab), 2)
  (pairs - expected) / ((rows + cols) / 2 - expected)
}

# Curves sampled on a grid: two groups varying along different shapes.
sampledCurves <- function(n = 20, seed = 1) {
  set.seed(seed)
  x <- seq(0, 1, length.out = 30)
  values <- rbind(outer(rnorm(n, 0, 2), sin(2 * pi * x)),
                  outer(rnorm(n, 0, 2), sin(4 * pi * x)) + 1)
  values <- values + rnorm(length(values), 0, 0.05)
  list(values = values, argvals = x, group = rep(1:2, each = n))
}

# Draws into a null device, so that plots run everywhere and leave no file.
drawsWithoutError <- function(expr) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  force(expr)
  TRUE
}

growthData <- function() {
  corvalaneData(berkeleyGrowth$coefs, berkeleyGrowth$basisProd, basis = berkeleyGrowth$basis)
}

# Eigenvectors are defined up to sign.
equalUpToSign <- function(a, b, tol) {
  min(max(abs(a - b)), max(abs(a + b))) < tol
}

# A fit of growthData() from a fixed seed under the given future plan, or the
# current one for NULL (the caller restores its own).
growthFitFromSeed <- function(seed, K, nbInit, plan = "sequential", ...) {
  if (!is.null(plan)) future::plan(plan, ...)
  set.seed(seed)
  corvalane(growthData(), K = K, nbInit = nbInit)
}

# Two fits over K with the same criteria and, for every K, the same posteriors.
expectSameFits <- function(fit, reference) {
  expect_identical(fit@criteria, reference@criteria)
  for (k in as.integer(names(reference@fits)))
    expect_identical(posterior(fit, K = k), posterior(reference, K = k))
}
