# corvalane(known =): curves of known cluster keep it through the whole fit,
# the labels name the clusters, and the log-likelihood is the semi-supervised
# one, log(pi_l f_l) for a known curve of label l.

# Two groups apart along a direction of little variance, each split in two
# along the direction of most variance: the mixture prefers the split of
# most variance, and the labels tell it which split is asked for.
twoSplits <- function(n = 120, p = 8, seed = 1, shift = 0.6) {
  set.seed(seed)
  group <- rep(1:2, length.out = n)
  X <- matrix(rnorm(n * p, sd = 0.5), n)
  X[, 1] <- X[, 1] + shift * (2 * group - 3)
  X[, 2] <- X[, 2] + 4 * sample(c(-1, 1), n, TRUE)
  list(data = list(coefs = X, basisProd = diag(p)), group = group)
}

# Accuracy up to relabelling, for two clusters.
accuracy2 <- function(labels, truth) max(mean(labels == truth), mean(3L - labels == truth))

# A share of the curves known, drawn from `seed`.
someKnown <- function(group, share, seed) {
  set.seed(seed)
  known <- rep(NA_integer_, length(group))
  i <- sample(length(group), round(share * length(group)))
  known[i] <- group[i]
  known
}

test_that("known curves keep their labels, which name the clusters, in every form and scoring", {
  f <- formCurves(n = 90)
  d <- f[c("coefs", "basisProd")]
  known <- someKnown(f$group, 0.2, 3)
  # the clusters numbered against the order in which an unsupervised fit finds them
  relabelled <- c(3L, 1L, 2L)[known]
  cases <- list(
    list(name = "integers", known = relabelled, args = list(K = 3), ids = relabelled),
    list(name = "a factor, by its levels",
         known = factor(c("z", "y", "x")[relabelled], levels = c("z", "y", "x")),
         args = list(K = 3), ids = relabelled),
    list(name = "K above the labels", known = relabelled, args = list(K = 4), ids = relabelled),
    list(name = "several K", known = relabelled, args = list(K = 3:4), ids = relabelled),
    list(name = "eigenvector scoring", known = relabelled,
         args = list(K = 3, scoring = "eigenvector"), ids = relabelled))
  for (case in cases) {
    set.seed(1)
    fit <- do.call(corvalane, c(list(d, known = case$known, nbInit = 4), case$args))
    at <- !is.na(case$ids)
    for (k in names(fit@fits))
      expect_identical(as.integer(clusters(selectK(fit, as.integer(k)))[at]), case$ids[at],
                       info = paste(case$name, "K =", k))
    expect_identical(unname(max.col(fit@tik)[at]), case$ids[at], info = case$name)
    expect_true(all(fit@tik[cbind(which(at), case$ids[at])] == 1), info = case$name)
  }
})

test_that("with a quarter of the labels the fit finds the groups the mixture alone misses", {
  # Measured over seeds 1 to 8: 0.54 of the unknown curves right without the
  # labels, 0.86 with a quarter of them (0.87 with 40 %); with 10 % known
  # the split of most variance still wins.
  for (seed in 1:3) {
    f <- twoSplits(seed = seed)
    known <- someKnown(f$group, 0.25, 100 + seed)
    unknown <- is.na(known)
    set.seed(seed)
    plain <- corvalane(f$data, K = 2)
    set.seed(seed)
    semi <- corvalane(f$data, K = 2, known = known)
    without <- accuracy2(clusters(plain)[unknown], f$group[unknown])
    with <- mean(clusters(semi)[unknown] == f$group[unknown])
    expect_gte(with, without)
    expect_gt(with, 0.8)
  }
})

test_that("the log-likelihood, BIC and ICL are the semi-supervised ones of the fit's parameters", {
  f <- formCurves(n = 90)
  d <- f[c("coefs", "basisProd")]
  # the groups renamed, so that the clusters are numbered by the labels, and
  # two curves labelled with another group than their own: the mixture
  # density would give them to their own group's cluster
  known <- rep(NA_integer_, 90)
  known[1:12] <- c(2L, 3L, 1L)[f$group[1:12]]
  known[13:14] <- c(2L, 3L, 1L)[f$group[13:14] %% 3L + 1L]
  set.seed(2)
  fit <- corvalane(d, K = 3, known = known, nbInit = 4)
  at <- which(!is.na(known))
  for (form in unique(criteria(fit)$form)) {
    one <- selectK(fit, 3, form = form)
    m <- denseMixture(one, d$coefs, d$basisProd)
    logJoint <- sweep(m$logf, 2L, log(as.vector(one@proportions)), "+")
    perCurve <- denseLogSumExp(logJoint)
    perCurve[at] <- logJoint[cbind(at, known[at])]
    expect_equal(one@loglikelihood, sum(perCurve), tolerance = 1e-8, info = form)
    expect_lt(one@loglikelihood, m$loglik - 1)  # the two labels cost likelihood
    expect_equal(one@bic, 2 * sum(perCurve) - one@nbParameters * log(90), tolerance = 1e-8,
                 info = form)
    # the entropy term of the unknown curves only: a known curve's posterior is 1
    unknown <- setdiff(seq_len(90), at)
    labels <- clusters(one)
    expect_equal(one@icl, one@bic + sum(log(one@tik[cbind(unknown, labels[unknown])])),
                 tolerance = 1e-8, info = form)
  }
})

test_that("no label known is the ordinary fit, and labels give the same fit on any threads", {
  f <- formCurves(n = 90)
  d <- f[c("coefs", "basisProd")]
  set.seed(5)
  plain <- corvalane(d, K = 2:3, nbInit = 3)
  for (none in list(rep(NA, 90), rep(NA_integer_, 90), factor(rep(NA, 90), levels = 1:3))) {
    set.seed(5)
    same <- corvalane(d, K = 2:3, nbInit = 3, known = none)
    expect_identical(same@tik, plain@tik)
    expect_identical(same@loglikelihood, plain@loglikelihood)
    expect_identical(criteria(same), criteria(plain))
  }
  known <- someKnown(f$group, 0.3, 6)
  fits <- withThreadsOnSmallData(lapply(c(1, 3), function(threads) {
    set.seed(5)
    corvalane(d, K = 3, nbInit = 3, known = known, threads = threads)
  }))
  expect_identical(fits[[2]]@tik, fits[[1]]@tik)
  expect_identical(fits[[2]]@loglikelihood, fits[[1]]@loglikelihood)
})

test_that("known labels are checked", {
  f <- formCurves(n = 90)
  d <- f[c("coefs", "basisProd")]
  labels <- rep(c(1L, NA, 2L), 30)
  cases <- list(
    list(known = labels[1:50], K = 2, msg = "one label per curve \\(90 curves, NA where unknown\\), not 50"),
    list(known = replace(labels, 1, 0L), K = 2, msg = "from 1 to K .*it holds 0"),
    list(known = replace(labels, 1, 1.5), K = 2, msg = "it holds 1.5"),
    list(known = replace(labels, 1, 3L), K = 2, msg = "labels up to 3, .*at least 3; got K = 2"),
    list(known = replace(labels, 1, 3L), K = 2:4, msg = "got K = 2$"),
    list(known = factor(labels, levels = 1:3), K = 2, msg = "3 levels, .*at least 3; got K = 2"),
    list(known = letters[labels], K = 2, msg = "not of type character; use factor\\(\\)"),
    list(known = cbind(labels, labels), K = 2, msg = "a vector of labels, .*not a matrix"),
    list(known = as.list(labels), K = 2, msg = "a vector of labels, .*not a list"))
  for (case in cases)
    expect_error(corvalane(d, K = case$K, known = case$known, nbInit = 2), case$msg,
                 info = case$msg)
  # a one-column matrix is a vector of labels
  set.seed(1)
  fit <- corvalane(d, K = 2, known = matrix(labels), nbInit = 2)
  expect_identical(as.integer(clusters(fit))[!is.na(labels)], labels[!is.na(labels)])
  # the sparse model has no known labels
  heights <- berkeleyGrowth$height
  set.seed(1)
  for (i in seq_len(nrow(heights))) heights[i, -sample(ncol(heights), 6)] <- NA
  expect_error(suppressMessages(corvalane(heights, K = 2, argvals = berkeleyGrowth$age,
                                          known = rep(1:2, length.out = nrow(heights)))),
               "not available for the sparse model")
})

test_that("the entry refuses known labels that do not fit the curves or K", {
  d <- twoGroupCurves()
  input <- function(labels) {
    x <- engineInput(d$coefs, d$basisProd, K = 2, nbInit = 2, scoring = "projection")
    x@knownLabels <- labels
    x
  }
  cases <- list(
    list(labels = c(1, 2), msg = "knownLabels must give one label per curve (40), not 2"),
    list(labels = replace(numeric(40), 3, 3), msg = "from 1 to K = 2 (entry 3)"),
    list(labels = replace(numeric(40), 5, -1), msg = "(entry 5)"),
    list(labels = replace(numeric(40), 7, 1.5), msg = "(entry 7)"),
    list(labels = replace(numeric(40), 9, NA), msg = "(entry 9)"))
  for (case in cases) expect_error(runEngine(input(case$labels)), case$msg, fixed = TRUE)
  # labels of zeros are no labels: the fit of an input without them
  set.seed(3)
  plain <- runEngine(engineInput(d$coefs, d$basisProd, K = 2, nbInit = 2, scoring = "projection"))
  set.seed(3)
  zeros <- runEngine(input(numeric(40)))
  expect_identical(zeros@tik, plain@tik)
  expect_identical(zeros@loglikelihood, plain@loglikelihood)
})

test_that("known labels add the start of their means, the nearest in the L2 geometry", {
  f <- formCurves(n = 90)
  known <- someKnown(f$group, 0.2, 8)
  options <- fitOptions(nbInit = 2)
  options$known <- checkKnown(known, 3:4, 90)
  # the starts set the generator to the K's streams: the caller's comes back after
  callerSeed <- globalSeed()
  on.exit(setGlobalSeed(callerSeed))
  starts <- callStarts(f$coefs, f$basisProd, 3:4, options, kStreams(4))
  # plain R: squared L2 distances x'Wx - 2 x'Wc + c'Wc to the known curves' means
  at <- !is.na(known)
  means <- rowsum(f$coefs[at, ], known[at]) / tabulate(known[at])
  distance <- -2 * f$coefs %*% f$basisProd %*% t(means) +
    rep(diag(means %*% f$basisProd %*% t(means)), each = 90)
  expected <- max.col(-distance, ties.method = "first")
  expected[at] <- known[at]
  expect_identical(starts[[3]]$starts$knownMeans, as.integer(expected))
  # a free cluster has no mean: no such start beyond the labels
  expect_null(starts[[4]]$starts$knownMeans)
  # without labels, the starts as they were
  options$known <- NULL
  expect_null(callStarts(f$coefs, f$basisProd, 3:4, options, kStreams(4))[[3]]$starts$knownMeans)
})
