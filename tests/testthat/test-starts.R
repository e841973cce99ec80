# The starts of the EM: the k-means start, and the independence of every
# start from the ones before it.

# Four tight, well separated groups: soft random starts merge some of them
# (every cluster starts near the mean of all curves), a k-means partition
# finds them all.
separatedGroups <- function(K = 4, nper = 25, p = 8, seed = 1) {
  set.seed(seed)
  group <- rep(seq_len(K), each = nper)
  centres <- matrix(rnorm(K * p, sd = 4), K, p)
  X <- centres[group, ] + matrix(rnorm(K * nper * p, sd = 0.5), K * nper)
  list(data = corvalaneData(X, diag(p)), group = group)
}

test_that("the k-means start finds groups that the random starts miss", {
  f <- separatedGroups()
  fitFrom <- function(seed, kmeansStart) {
    set.seed(seed)
    corvalane(f$data, K = 4, nbInit = 3, kmeansStart = kmeansStart, residual = "free",
              subspace = 1)
  }
  randomOnly <- numeric(0)
  for (seed in 1:3) {
    withKmeans <- fitFrom(seed, TRUE)
    without <- fitFrom(seed, FALSE)
    expect_equal(adjustedRand(clusters(withKmeans), f$group), 1, info = seed)
    expect_gte(withKmeans@loglikelihood, without@loglikelihood - 1e-8)
    randomOnly <- c(randomOnly, adjustedRand(clusters(without), f$group))
  }
  # the fixture is one where the start matters
  expect_lt(max(randomOnly), 0.9)
})

# Two groups, each varying along its own axis, their means apart along a
# third: a true group has one component, a random start (every cluster near
# the whole data) has two.
axisModes <- function(n = 80, p = 6, shift = 1, seed = 2) {
  set.seed(seed)
  group <- rep(1:2, each = n / 2)
  X <- matrix(rnorm(n * p, sd = 0.3), n)
  X[, 1] <- X[, 1] + ifelse(group == 1, rnorm(n, sd = 3), 0)
  X[, 2] <- X[, 2] + ifelse(group == 2, rnorm(n, sd = 3), 0)
  X[, 3] <- X[, 3] + ifelse(group == 2, shift, 0)
  list(coefs = X, basisProd = diag(p), group = group)
}

test_that("every start chooses its dimensions afresh, whatever the starts before it reached", {
  d <- axisModes()
  truth <- matrix(0, nrow(d$coefs), 2)
  truth[cbind(seq_along(d$group), d$group)] <- 1
  # With increaseDimension, the dimensions only grow within a run; the start
  # given as startTik runs after the random ones and must not inherit theirs.
  # One main iteration keeps the posteriors of the winning start visible.
  fitAfter <- function(nbInit, seed) {
    set.seed(seed)
    runEngine(engineInput(d$coefs, d$basisProd, K = 2, thd = 0.2, epsilon = -1,
                          nbInit = nbInit, nbIterInit = 3, nbIteration = 1,
                          increaseDimension = TRUE, hard = FALSE, scoring = "projection",
                          startTik = truth))
  }
  alone <- fitAfter(0, 1)
  expect_identical(as.numeric(alone@dimensions), c(1, 1))
  # the posteriors are soft enough to show a change of dimensions
  expect_lt(min(apply(alone@tik, 1, max)), 0.9)
  for (seed in 1:3) {
    afterRandom <- fitAfter(seed, seed)
    expect_lt(max(abs(afterRandom@tik - alone@tik)), 1e-12, label = paste("tik, seed", seed))
    expect_equal(afterRandom@loglikelihood, alone@loglikelihood, tolerance = 1e-12, info = seed)
  }
})
