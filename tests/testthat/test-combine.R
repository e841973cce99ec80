# combine(): the entropy hierarchy against a hand-worked example and
# mclust, the rule on tables of overlaps, and the merged partitions of fits.

# One class varies along cos(pi t) with two overlapping modes (the mixture of
# isotropic components splits it in two, with curves shared between them),
# beside a class far away at level 3.
twoModesAndLevel <- function(nA = 100, nB = 60) {
  x <- seq(0, 1, length.out = 30)
  xi <- c(rnorm(nA / 2, -1, 0.7), rnorm(nA / 2, 1, 0.7))
  a <- outer(xi, cos(pi * x)) + rep(sin(2 * pi * x), each = nA)
  b <- matrix(3, nB, 30) + outer(rnorm(nB, 0, 0.3), x)
  list(values = rbind(a, b) + rnorm((nA + nB) * 30, sd = 0.1), argvals = x,
       classes = rep(1:2, c(nA, nB)))
}

# The curves and their fit with 3 isotropic components (dimension 0), drawn
# from one seed: the first class takes two of them, which share curves.
modesFit <- function() {
  set.seed(2)
  d <- twoModesAndLevel()
  d$fit <- corvalane(d$values, K = 3, argvals = d$argvals, nbasis = 10, nbInit = 5,
                     fixedDimension = 0)
  d
}

# Partitions equal up to the numbering of their parts.
samePartition <- function(a, b) {
  tab <- table(a, b)
  all(rowSums(tab > 0) == 1L) && all(colSums(tab > 0) == 1L)
}

test_that("the hierarchy of a hand-worked 3-component posterior", {
  z <- rbind(c(0.5, 0.5, 0), c(0.4, 0.6, 0), c(0, 0, 1), c(0.1, 0, 0.9))
  h <- entropyHierarchy(z)
  # per curve: log 2, the binary entropy of 0.4, 0, that of 0.1
  e3 <- log(2) - (0.4 * log(0.4) + 0.6 * log(0.6)) - (0.1 * log(0.1) + 0.9 * log(0.9))
  # merging 1 and 2 leaves only the fourth curve's 0.1 / 0.9
  e2 <- -(0.1 * log(0.1) + 0.9 * log(0.9))
  expect_equal(h$entropy, c(0, e2, e3), tolerance = 1e-12)
  expect_identical(h$groups[, 2], c(1L, 1L, 2L))
  expect_identical(h$groups[, 1], c(1L, 1L, 1L))
  expect_identical(h$labels[, 3], c(1L, 2L, 3L, 3L))
  expect_identical(h$labels[, 2], c(1L, 1L, 2L, 2L))
  m <- h$merges
  expect_identical(c(m$first[1], m$second[1], m$curves[1]), c(1L, 2L, 2L))
  expect_identical(m$components, c("1 | 2", "1+2 | 3"))
  expect_equal(m$decrease, c(e3 - e2, e2), tolerance = 1e-12)
  expect_identical(m$curves, c(2L, 4L))
})

test_that("the hierarchy matches mclust's clustCombi on the same posteriors", {
  skip_if_not_installed("mclust")
  for (case in list(c(seed = 1, K = 3, n = 50), c(seed = 2, K = 5, n = 200),
                    c(seed = 3, K = 7, n = 120))) {
    set.seed(case[["seed"]])
    K <- case[["K"]]
    n <- case[["n"]]
    z <- matrix(stats::rexp(n * K)^3, n)
    z <- z / rowSums(z)
    peer <- mclust::clustCombi(structure(
      list(G = K, z = z, data = matrix(stats::rnorm(2 * n), n)), class = "Mclust"))
    h <- entropyHierarchy(z)
    for (k in seq_len(K)) {
      zk <- peer$combiz[[k]]
      expect_equal(h$entropy[k], -sum(ifelse(zk > 0, zk * log(zk), 0)), tolerance = 1e-10)
      expect_true(samePartition(h$labels[, k], peer$classification[[k]]))
    }
  }
})

test_that("the rule merges up to the first clear elbow and never to one cluster", {
  cases <- list(
    list(o = c(0.3, 0, 0), merges = 1L),            # one overlapping pair
    list(o = c(0.3, 0.2, 0.01), merges = 2L),       # two overlapping pairs, then none
    list(o = c(0.4, 0.1, 0.1), merges = 1L),        # the first elbow
    list(o = c(0.02, 0.005, 0), merges = 0L),       # too little overlap anywhere
    list(o = c(0.18, 0.17), merges = 0L),           # overlapping alike: no elbow
    list(o = c(0, 0, 0), merges = 0L),              # separated clusters
    list(o = c(0.06, 0.01, 0), merges = 1L),
    list(o = 0.9, merges = 0L),                     # K = 2
    list(o = numeric(0), merges = 0L))              # K = 1
  for (case in cases)
    expect_identical(sharpMerges(case$o, threshold = 0.05, ratio = 3)$merges, case$merges,
                     info = paste(case$o, collapse = " "))
  expect_identical(sharpMerges(c(0.06, 0.01, 0), threshold = 0.1, ratio = 3)$merges, 0L)
  expect_identical(sharpMerges(c(0.3, 0.2, 0.01), threshold = 0.05, ratio = 1.4)$merges, 1L)
  expect_equal(sharpMerges(c(0.4, 0.1, 0.05, 0), 0.05, 3)$separation, c(4, 2, Inf))
})

test_that("the elbow is the least-squares change point of two lines", {
  entropy <- c(0, 0.5, 1, 9, 20)       # 1 to 5 clusters
  cumulative <- c(40, 90, 130, 200)    # after each merge, from 5 clusters down
  e <- entropyElbow(entropy, cumulative)
  x <- c(0, cumulative)
  y <- rev(entropy)
  rss <- vapply(2:4, function(c) {
    sum(stats::resid(stats::lm(y[1:c] ~ x[1:c]))^2) + sum(stats::resid(stats::lm(y[c:5] ~ x[c:5]))^2)
  }, numeric(1))
  expect_identical(e$clusters, as.integer(5 - (which.min(rss) + 1) + 1))
  c <- which.min(rss) + 1
  expect_equal(unname(e$lines[1, ]), unname(stats::coef(stats::lm(y[1:c] ~ x[1:c]))), tolerance = 1e-10)
  expect_identical(entropyElbow(c(0, 1), 10)$clusters, NA_integer_)
})

test_that("combine() merges the components of a split class and keeps separated ones", {
  d <- modesFit()
  fit <- d$fit
  merged <- combine(fit)
  expect_s4_class(merged, "CorvalaneCombination")
  expect_identical(merged@K, 3L)
  expect_identical(merged@chosen, 2L)
  expect_lt(adjustedRand(clusters(fit), d$classes), 0.7)
  expect_equal(adjustedRand(clusters(merged), d$classes), 1)

  # three groups far apart: nothing shared, nothing merged
  set.seed(2)
  x <- seq(0, 1, length.out = 30)
  shapes <- rbind(sin(2 * pi * x), cos(2 * pi * x) + 3, 6 * x - 6)
  group <- rep(1:3, each = 25)
  values <- shapes[group, ] + rnorm(75 * 30, sd = 0.1)
  far <- corvalane(values, K = 3, argvals = x, nbasis = 10, nbInit = 5)
  kept <- combine(far)
  expect_identical(kept@chosen, 3L)
  expect_lt(max(kept@merges$overlap), 0.01)
  expect_identical(unname(clusters(kept)), unname(clusters(far)))
})

test_that("the merged partitions and posteriors of every number of clusters", {
  d <- modesFit()
  fit <- d$fit
  merged <- combine(fit)
  tik <- posterior(fit)
  expect_equal(unname(posterior(merged, K = 3)), unname(tik), tolerance = 1e-14)
  expect_identical(unname(clusters(merged, K = 3)), unname(clusters(fit)))
  for (k in 1:3) {
    z <- posterior(merged, K = k)
    expect_identical(dim(z), c(nrow(tik), k))
    # column j sums the fit's columns of the components in cluster j
    groups <- merged@groups[, k]
    expect_equal(unname(z), vapply(seq_len(k), function(j) rowSums(tik[, groups == j, drop = FALSE]),
                                   numeric(nrow(tik))), tolerance = 1e-14)
    expect_identical(unname(clusters(merged, K = k)), max.col(unname(z), ties.method = "first"))
    expect_equal(merged@entropy[k], -sum(ifelse(z > 0, z * log(z), 0)), tolerance = 1e-10)
  }
  expect_identical(clusters(merged), clusters(merged, K = merged@chosen))
  m <- merged@merges
  expect_identical(m$cumulative, cumsum(m$curves))
  expect_equal(m$overlap, m$decrease / (log(2) * m$curves), tolerance = 1e-14)
  # clusters are numbered by their smallest component
  for (k in 1:3) expect_false(is.unsorted(as.vector(tapply(1:3, merged@groups[, k], min))))
})

test_that("predict() of a combination sums the fit's posteriors of new curves", {
  d <- modesFit()
  fit <- d$fit
  merged <- combine(fit)
  set.seed(5)
  new <- twoModesAndLevel(nA = 10, nB = 6)
  p <- predict(fit, new$values)
  q <- predict(merged, new$values)
  groups <- merged@groups[, merged@chosen]
  expect_equal(unname(q$z), unname(vapply(seq_len(merged@chosen), function(j)
    rowSums(p$z[, groups == j, drop = FALSE]), numeric(nrow(p$z)))), tolerance = 1e-14)
  expect_identical(unname(q$classification), max.col(unname(q$z), ties.method = "first"))
  expect_equal(q$uncertainty, 1 - apply(q$z, 1, max), tolerance = 1e-14, ignore_attr = TRUE)
  expect_identical(q$loglik, p$loglik)
  expect_equal(adjustedRand(q$classification, new$classes), 1)
  expect_identical(ncol(predict(merged, new$values, K = 1)$z), 1L)
})

test_that("combine() refuses what it cannot use and handles one component", {
  set.seed(1)
  d <- sampledCurves()
  fit <- corvalane(d$values, K = 1:2, argvals = d$argvals, nbasis = 8, nbInit = 3)
  expect_error(combine(posterior(fit)), "'fit' must be a CorvalaneFit")
  expect_error(combine(fit, threshold = 2), "'threshold' must lie in \\[0, 1\\]")
  expect_error(combine(fit, ratio = 0.5), "'ratio' must lie in")
  expect_error(combine(fit, K = 5), "'K' must be one of the values fitted")
  expect_error(combine(fit, thresold = 0.1), "did you mean 'threshold'")
  merged <- combine(fit, K = 2)
  expect_error(clusters(merged, K = 3), "'K' must be from 1 to 2")
  expect_error(posterior(merged, K = 0), "'K' must be from 1 to 2")
  expect_identical(merged@chosen, 2L)   # K = 2: nothing to compare the one merge with
  one <- combine(fit, K = 1)
  expect_identical(one@chosen, 1L)
  expect_identical(nrow(one@merges), 0L)
  expect_identical(unname(clusters(one)), rep(1L, nrow(d$values)))
  expect_output(show(one), "one component .* nothing to merge")
  for (object in list(merged, one)) {
    for (type in c("entropy", "overlap", "curves"))
      expect_true(drawsWithoutError(plot(object, type = type)))
  }
  expect_error(plot(merged, type = "tree"), "'type' must be one of")
  expect_error(plot(merged, "entropy", type = "overlap"), "give the type of plot once")
})

test_that("show() gives the choice and the merges in a few lines", {
  d <- modesFit()
  fit <- d$fit
  out <- capture.output(show(combine(fit)))
  expect_match(out[2], "Chosen: 2 clusters, 1 merge")
  expect_length(grep("->", out), 2L)
  expect_lte(length(out), 10L)
  expect_true(drawsWithoutError(plot(combine(fit), "curves", K = 2, main = "two modes")))
})
