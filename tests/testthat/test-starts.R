# The starts of the EM: the k-means and Ward starts, the user's start, and
# the independence of every start from the ones before it.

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
    corvalane(f$data, K = 4, nbInit = 3, kmeansStart = kmeansStart, wardStart = FALSE,
              residual = "free", subspace = 1)
  }
  randomOnly <- numeric(0)
  for (seed in 1:3) {
    withKmeans <- fitFrom(seed, TRUE)
    expect_equal(adjustedRand(clusters(withKmeans), f$group), 1, info = seed)
    # the random starts alone may not even reach a finite main run
    without <- tryCatch(fitFrom(seed, FALSE), error = function(e) NULL)
    if (is.null(without)) {
      randomOnly <- c(randomOnly, 0)
      next
    }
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

# The inputs that a corvalane() call hands the engine, in the order of its
# tasks, and its result.
recordInputs <- function(...) {
  inputs <- list()
  recording <- function(input) {
    inputs[[length(inputs) + 1L]] <<- input
    callEngine(input)
  }
  curves <- list(...)$data
  args <- list(...)
  args$data <- NULL
  options <- do.call(fitOptions, args[setdiff(names(args), c("K", "start"))])
  options$fixedDimension <- numeric(0)
  fit <- fitOverK(curves, args$K, options, "bic", FALSE, quote(corvalane()),
                  engine = recording, start = args$start)
  list(inputs = inputs, fit = fit)
}

test_that("Ward's start is one tree per call, cut at every K, and k-means runs once per K", {
  f <- separatedGroups()
  counts <- new.env()
  for (name in c("hclust", "kmeans")) {
    assign(name, 0, envir = counts)
    suppressMessages(trace(name, bquote(assign(.(name), get(.(name), envir = .(counts)) + 1,
                                               envir = .(counts))),
                           print = FALSE, where = asNamespace("stats")))
  }
  on.exit(for (name in c("hclust", "kmeans"))
    suppressMessages(untrace(name, where = asNamespace("stats"))), add = TRUE)
  set.seed(1)
  run <- recordInputs(data = f$data, K = 2:4, nbInit = 1, nbIterInit = 2, nbIteration = 3)
  # two forms of each K, one tree and one k-means per K
  expect_length(run$inputs, 6)
  expect_identical(mget(c("hclust", "kmeans"), envir = counts), list(hclust = 1, kmeans = 3))
  for (input in run$inputs) {
    K <- input@K
    expect_identical(dim(input@startTik), c(100L, as.integer(K)))
    expect_length(input@extraStarts, 1L)
    ward <- max.col(input@extraStarts[[1L]])
    # the groups are tight and far apart: Ward's cut at K = 4 is the truth
    if (K == 4) expect_equal(adjustedRand(ward, f$group), 1)
    expect_length(unique(ward), K)
  }
  # the forms of a K share their starts
  same <- Filter(function(input) input@K == 3, run$inputs)
  for (input in same[-1]) {
    expect_identical(input@startTik, same[[1]]@startTik)
    expect_identical(input@extraStarts, same[[1]]@extraStarts)
  }
})

test_that("Ward's start on a subset of many curves is reproducible and the same for any K fitted", {
  set.seed(4)
  n <- 2600
  group <- rep(1:3, length.out = n)
  X <- matrix(rnorm(n * 4, sd = 0.3), n) + c(0, 5, 10)[group]
  data <- corvalaneData(X, diag(4))
  wardOf <- function(K, seed) {
    set.seed(seed)
    run <- recordInputs(data = data, K = K, nbInit = 1, nbIterInit = 1, nbIteration = 1,
                        residual = "free", subspace = 1, kmeansStart = FALSE)
    starts <- lapply(run$inputs, function(input) max.col(input@startTik))
    names(starts) <- vapply(run$inputs, function(input) as.character(input@K), "")
    starts
  }
  all <- wardOf(2:4, 7)
  expect_identical(wardOf(3, 7)[["3"]], all[["3"]])
  expect_identical(wardOf(2:4, 7), all)
  # the curves outside the subset joined their group's centre
  expect_equal(adjustedRand(all[["3"]], group), 1)
})

test_that("a start of the user's is checked, and with nbInit = 0 the fit runs from it alone", {
  f <- separatedGroups()
  truth <- f$group
  posteriors <- matrix(0.1, length(truth), 4)
  posteriors[cbind(seq_along(truth), truth)] <- 0.7
  for (start in list(truth, factor(letters[truth]), posteriors)) {
    set.seed(1)
    run <- recordInputs(data = f$data, K = 4, start = start, nbInit = 0,
                        residual = "free", subspace = 1)
    input <- run$inputs[[1]]
    expect_length(input@extraStarts, 0L)
    expect_equal(rowSums(input@startTik), rep(1, 100))
    expect_identical(max.col(input@startTik), truth)
    expect_equal(adjustedRand(clusters(run$fit), truth), 1)
  }
  d <- f$data
  cases <- list(
    list(args = list(K = 2:3, start = rep(1:2, 50)), msg = "single value of 'K'"),
    list(args = list(K = 2, start = rep(1:2, 10)), msg = "partition .* 100 curves"),
    list(args = list(K = 2, start = rep(c(1, 3), 50)), msg = "labels from 1 to K = 2; it holds 3"),
    list(args = list(K = 3, start = rep(1:2, 50)), msg = "leaves cluster 3 empty"),
    list(args = list(K = 2, start = factor(rep(1:4, 25))), msg = "K = 2 levels, not 4"),
    list(args = list(K = 2, start = matrix(1, 100, 3)), msg = "must be 100 x 2"),
    list(args = list(K = 2, start = cbind(rep(-1, 100), 1)), msg = "non-negative finite"),
    list(args = list(K = 2, start = cbind(c(0, rep(1, 99)), c(0, rep(1, 99)))),
         msg = "curve 1 no probability"),
    list(args = list(K = 2, start = cbind(rep(1, 100), 0)), msg = "cluster 2 no curve"),
    list(args = list(K = 2, nbInit = 0), msg = "0 only with a 'start'"))
  for (case in cases)
    expect_error(do.call(corvalane, c(list(d), case$args)), case$msg, info = case$msg)
})
