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
  start <- if (!is.null(args$start)) checkStart(args$start, args$K, nrow(curves$coefs))
  fit <- fitOverK(curves, args$K, options, "bic", FALSE, quote(corvalane()),
                  engine = recording, start = start)
  list(inputs = inputs, fit = fit)
}

test_that("Ward's starts are two trees per call, k-means runs once per K, and the forms share the best start", {
  f <- separatedGroups()
  counts <- new.env()
  counted <- list(hclust = asNamespace("stats"), kmeansPartition = asNamespace("Corvalane"))
  for (name in names(counted)) {
    assign(name, 0, envir = counts)
    suppressMessages(trace(name, bquote(assign(.(name), get(.(name), envir = .(counts)) + 1,
                                               envir = .(counts))),
                           print = FALSE, where = counted[[name]]))
  }
  on.exit(for (name in names(counted))
    suppressMessages(untrace(name, where = counted[[name]])), add = TRUE)
  set.seed(1)
  run <- recordInputs(data = f$data, K = 2:4, nbInit = 2, nbIterInit = 2, nbIteration = 3,
                      moves = FALSE)
  # two trees: on the leading scores and on the sphered ones
  expect_identical(mget(names(counted), envir = counts), list(hclust = 2, kmeansPartition = 3))
  # per K: one run of the random, k-means and Ward starts, then the main run
  # of each of the two forms from its best start alone
  random <- Filter(function(input) input@nbInit > 0, run$inputs)
  expect_identical(vapply(random, function(input) input@K, 0), c(2, 3, 4))
  expect_length(run$inputs, 3 + 6)
  for (input in random) {
    K <- input@K
    # the k-means and the two Ward partitions, as labels
    expect_length(input@startTik, 0L)
    expect_length(input@extraStarts, 3L)
    expect_length(input@extraStarts[[1L]], 100L)
    ward <- input@extraStarts[[2L]]
    # the groups are tight and far apart: Ward's cut at K = 4 is the truth
    if (K == 4) expect_equal(adjustedRand(ward, f$group), 1)
    expect_length(unique(ward), K)
  }
  for (K in 2:4) {
    forms <- Filter(function(input) input@K == K && input@nbInit == 0, run$inputs)
    expect_length(forms, 2L)
    for (input in forms) {
      expect_length(input@extraStarts, 0L)
      expect_identical(input@startTik, forms[[1]]@startTik)
    }
  }
})

test_that("shared starts give the fits of the same seed on any plan, and a failing form runs its own", {
  d <- growthData()
  # without the moves, which would try every form again from the others
  options <- fitOptions(nbInit = 3, nbIterInit = 5, nbIteration = 20, subspace = "best",
                        moves = FALSE)
  # The common-residual forms fail from the shared start of K = 3 only.
  failsShared <- function(input) {
    if (input@K == 3 && input@nbInit == 0 && isTRUE(input@commonResidual))
      stop("no finite log-likelihood from this start")
    callEngine(input)
  }
  set.seed(8)
  fit <- fitOverK(d, 1:3, options, "bic", FALSE, quote(corvalane()), engine = failsShared)
  crit <- criteria(fit)
  common <- crit$K == 3 & grepl("common residual", crit$form)
  expect_true(all(is.na(crit$error[common])))
  # such a form is the fit of its own starts, the K's stream drawn afresh
  alone <- options
  alone$residual <- "common"
  alone$subspace <- 1
  set.seed(8)
  own <- fitOverK(d, 1:3, alone, "bic", FALSE, quote(corvalane()))
  row <- crit$K == 3 & crit$form == "common residual, whole space"
  expect_identical(crit$loglikelihood[row], criteria(own)$loglikelihood[3])
  expect_identical(selectK(fit, 3, form = "common residual, whole space")@tik, selectK(own, 3)@tik)
  skip_if_not_installed("future.apply")
  oldPlan <- future::plan()
  on.exit(future::plan(oldPlan), add = TRUE)
  options$moves <- TRUE
  future::plan("multisession", workers = 2)
  set.seed(8)
  parallel <- fitOverK(d, 1:3, options, "bic", FALSE, quote(corvalane()))
  future::plan("sequential")
  set.seed(8)
  sequential <- fitOverK(d, 1:3, options, "bic", FALSE, quote(corvalane()))
  expect_identical(criteria(parallel), criteria(sequential))
  expect_identical(parallel@formFits, sequential@formFits)
})

test_that("the k-means start is stats::kmeans()'s partition from the same seed, on any threads", {
  reference <- function(z, K) {
    km <- tryCatch(suppressWarnings(stats::kmeans(z * nearOneFactor(z), centers = K, nstart = 10L,
                                                  iter.max = 50L)),
                   error = function(e) NULL)
    if (is.null(km) || length(unique(km$cluster)) < K) NULL else as.integer(km$cluster)
  }
  f <- separatedGroups()
  growth <- whitenCoefs(berkeleyGrowth$coefs, berkeleyGrowth$basisProd)
  set.seed(2)
  noise <- matrix(rnorm(400 * 3), 400)
  cases <- list(
    list(name = "separated groups", z = f$data$coefs, K = 2:5),
    list(name = "growth", z = growth, K = 2:6),
    # no groups: many transfers, the quick-transfer stage at work
    list(name = "noise", z = noise, K = c(2, 3, 7)),
    # duplicated curves: the centres are drawn among the distinct ones
    list(name = "duplicates", z = rbind(noise, noise[1:30, ])[c(430:1), ], K = 3:4),
    # a few distinct curves: too few for K, or just enough
    list(name = "few distinct", z = noise[rep(1:4, 10), ], K = 4:5),
    # near the top of the double range, where the squares overflow
    list(name = "huge", z = growth * 2^600, K = 3))
  for (case in cases) for (K in case$K) for (threads in c(1L, 3L)) {
    set.seed(K)
    expected <- reference(case$z, K)
    after <- runif(1)
    set.seed(K)
    expect_identical(kmeansPartition(case$z, K, threads = threads), expected,
                     info = paste(case$name, K, threads))
    expect_identical(runif(1), after, info = paste(case$name, K, threads))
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
    starts <- lapply(run$inputs, function(input) input@extraStarts[[1L]])
    names(starts) <- vapply(run$inputs, function(input) as.character(input@K), "")
    starts
  }
  all <- wardOf(2:4, 7)
  expect_identical(wardOf(3, 7)[["3"]], all[["3"]])
  expect_identical(wardOf(2:4, 7), all)
  # the curves outside the subset joined their group's centre
  expect_equal(adjustedRand(all[["3"]], group), 1)
})

test_that("a sample's partition goes to every curve by the nearest centre, as plain R finds it", {
  set.seed(5)
  n <- 3000
  p <- 5
  X <- matrix(rnorm(n * p), n) %*% diag(c(3, 2, 1, 1, 0.5))
  A <- matrix(rnorm(p * p), p)
  W <- crossprod(A) + diag(p)
  rows <- X[1:400, ]
  labels <- rep(1:4, 100)
  # the whitened coordinates through a Cholesky factor: distances do not
  # depend on which square root of W whitens
  whitened <- X %*% t(chol(W))
  axes <- qr.Q(qr(matrix(rnorm(p * 2), p)))
  cases <- list(list(name = "whitened", labels = labels, coordinates = whitened),
                list(name = "leading axes", labels = structure(labels, axes = axes),
                     coordinates = NULL))
  for (case in cases) {
    map <- startAxes(case$labels, whiteningFactor(W))
    coordinates <- if (is.null(case$coordinates)) X %*% map else case$coordinates
    if (!is.null(attr(case$labels, "axes")))
      expect_equal(map, whitenCoefs(diag(p), W) %*% axes, tolerance = 1e-12)
    centres <- rowsum(coordinates[1:400, ], labels) / 100
    distances <- sapply(1:4, function(k) rowSums(sweep(coordinates, 2, centres[k, ])^2))
    expected <- max.col(-distances, ties.method = "first")
    byK <- list(NULL, NULL, NULL, list(seed = 1, starts = list(kmeans = case$labels)))
    for (threads in c(1L, 3L)) {
      got <- extendStarts(X, rows, byK, W, threads)[[4]]$starts$kmeans
      expect_identical(got, expected, info = paste(case$name, threads))
    }
  }
  # a partition one of whose groups no curve is nearest to is dropped
  far <- rbind(X[1:399, ], rep(100, p))
  byK <- list(NULL, list(seed = 1, starts = list(ward = c(rep(1L, 399), 2L))))
  expect_null(extendStarts(X, far, byK, W, 1L)[[2]]$starts$ward)
})

test_that("beyond the sample size the starts are found on a sample, reproducibly, and find the groups", {
  # callStarts() leaves the streams' kind: later test files get the caller's back
  kind <- RNGkind()
  on.exit(RNGkind(kind[1], kind[2], kind[3]))
  set.seed(8)
  n <- startSampleCurves + 5000L
  group <- rep(1:3, length.out = n)
  X <- matrix(rnorm(n * 4, sd = 0.3), n) + c(0, 5, 10)[group]
  options <- list(kmeansStart = TRUE, wardStart = TRUE, threads = 2L)
  startsOf <- function(K) {
    # callStarts() leaves the generator in the streams' kind, as the fits do
    set.seed(3, kind = "Mersenne-Twister")
    streams <- kStreams(max(K))
    callStarts(X, diag(4), K, options, streams)
  }
  all <- startsOf(2:3)
  for (name in c("kmeans", "ward")) {
    expect_length(all[[3]]$starts[[name]], n)
    expect_equal(adjustedRand(all[[3]]$starts[[name]], group), 1, info = name)
  }
  expect_identical(startsOf(2:3), all)
  expect_identical(startsOf(3)[[3]], all[[3]])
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

test_that("random starts: set.seed reproduces them, seeds differ, and any thread count gives the same bits", {
  # 2000 curves: four blocks of rows of the starts' draws, shared among the
  # threads; one iteration keeps the winning start visible in the posteriors.
  d <- formCurves(n = 2000, p = 6, seed = 7)
  fitWith <- function(seed, hard, threads) {
    input <- engineInput(d$coefs, d$basisProd, K = 3, nbInit = 3, nbIterInit = 1,
                         nbIteration = 1, epsilon = -1, hard = hard, threads = threads)
    set.seed(seed)
    withThreadsOnSmallData(runEngine(input))
  }
  for (hard in c(FALSE, TRUE)) {
    one <- fitWith(1, hard, 1)
    expect_identical(fitWith(1, hard, 1)@tik, one@tik, info = hard)
    expect_false(isTRUE(all.equal(fitWith(2, hard, 1)@tik, one@tik)), info = hard)
    for (threads in c(2, 4)) {
      many <- fitWith(1, hard, threads)
      expect_identical(many@tik, one@tik, info = paste(hard, threads))
      expect_identical(many@loglikTotal, one@loglikTotal, info = paste(hard, threads))
    }
  }
})

test_that("a start's posteriors alone: the same bits on any thread count, uniform on the simplex", {
  # 40 000 curves: enough rows for 4 threads at the default rows per thread
  draw <- function(seed, threads, hard = FALSE, K = 4L) {
    set.seed(seed)
    .Call(RcorvalaRandomStart, 40000L, K, hard, as.integer(threads), 1L)$tik
  }
  for (hard in c(FALSE, TRUE)) {
    one <- draw(1, 1, hard)
    expect_identical(draw(1, 2, hard), one, info = hard)
    expect_identical(draw(1, 4, hard), one, info = hard)
    expect_false(identical(draw(2, 1, hard), one), info = hard)
    expect_equal(rowSums(one), rep(1, 40000), tolerance = 1e-15, info = hard)
  }
  # a component is Beta(1, K - 1): mean 1/4, variance 3 / (16 * 5)
  tik <- draw(3, 4)
  expect_equal(colMeans(tik), rep(1 / 4, 4), tolerance = 5 * sqrt(3 / 80 / 40000) / 0.25)
  expect_equal(apply(tik, 2, var), rep(3 / 80, 4), tolerance = 0.03)
  expect_true(all(draw(1, 1, TRUE) %in% c(0, 1)))
})
