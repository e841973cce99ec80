# Moves between the fits: splits of the K - 1 fit, merges of the K + 1 fit
# and the other forms' partitions, each fit replaced only by a better one.

fourGroups <- function(nper = 25, p = 8, seed = 1) {
  set.seed(seed)
  group <- rep(1:4, each = nper)
  centres <- matrix(rnorm(4 * p, sd = 4), 4, p)
  X <- centres[group, ] + matrix(rnorm(4 * nper * p, sd = 0.5), 4 * nper)
  list(data = corvalaneData(X, diag(p)), group = group)
}

test_that("moves mend a fit that its one random start left with two groups merged", {
  f <- fourGroups()
  fitWith <- function(moves) {
    set.seed(65)
    corvalane(f$data, K = 3:5, nbInit = 1, kmeansStart = FALSE, wardStart = FALSE,
              residual = "free", subspace = 1, moves = moves)
  }
  stuck <- fitWith(FALSE)
  moved <- fitWith(TRUE)
  expect_lt(adjustedRand(stuck@fits[["4"]]@cls, f$group), 0.9)
  expect_equal(adjustedRand(moved@fits[["4"]]@cls, f$group), 1)
  expect_gt(moved@fits[["4"]]@bic, stuck@fits[["4"]]@bic)
  expect_identical(moved@K, 4L)
  # a K whose own starts fail altogether gets a fit from its neighbours
  set.seed(2)
  expect_error(corvalane(f$data, K = 4, nbInit = 1, kmeansStart = FALSE, wardStart = FALSE,
                         residual = "free", subspace = 1, moves = FALSE), "every fit failed")
  set.seed(2)
  rescued <- corvalane(f$data, K = 3:5, nbInit = 1, kmeansStart = FALSE, wardStart = FALSE,
                       residual = "free", subspace = 1)
  expect_equal(adjustedRand(clusters(rescued, K = 4), f$group), 1)
})

test_that("one round of moves carries a mended split up through the larger Ks", {
  set.seed(1)
  group <- rep(1:5, each = 25)
  X <- matrix(rnorm(5 * 8, sd = 4), 5)[group, ] + matrix(rnorm(125 * 8, sd = 0.5), 125)
  data <- corvalaneData(X, diag(8))
  rounds <- get("moveRounds", asNamespace("Corvalane"))
  on.exit(assignInNamespace("moveRounds", rounds, "Corvalane"))
  assignInNamespace("moveRounds", 1L, "Corvalane")
  # From one random start, K = 5 fails on its own and K = 4 holds two
  # groups merged; the K = 4 fit mended by a split of K = 3 gives K = 5 the
  # split that separates all five groups, within the same round.
  set.seed(3)
  fit <- corvalane(data, K = 3:5, nbInit = 1, kmeansStart = FALSE, wardStart = FALSE,
                   residual = "free", subspace = 1)
  expect_identical(fit@K, 5L)
  expect_equal(adjustedRand(clusters(fit, K = 5), group), 1)
})

test_that("no fit ends worse with moves than without, form by form", {
  for (seed in 1:2) {
    fits <- lapply(c(FALSE, TRUE), function(moves) {
      set.seed(seed)
      criteria(corvalane(berkeleyGrowth, K = 1:4, nbInit = 2, subspace = "best", moves = moves))
    })
    without <- fits[[1]]
    with <- fits[[2]]
    expect_identical(with[, c("K", "form")], without[, c("K", "form")])
    clean <- function(t) is.na(t$error) & !t$empty %in% TRUE & !t$degenerate %in% TRUE
    # a failure or a degenerate fit may become clean, never the reverse
    expect_true(all(clean(with) | !clean(without)), info = seed)
    same <- clean(with) & clean(without)
    expect_true(all(with$bic[same] >= without$bic[same] - 1e-8), info = seed)
  }
})

test_that("the split start of a cluster holding two groups separates them", {
  f <- fourGroups()
  # three clusters: the fourth group shares one of them; in dimension 0 the
  # fit gives the clusters no principal function, and the split takes the
  # leading direction of the curves' own scatter
  for (fixed in list(NULL, rep(0L, 3))) {
    set.seed(1)
    three <- corvalane(f$data, K = 3, nbInit = 3, residual = "free", subspace = 1, moves = FALSE,
                       fixedDimension = fixed)
    if (!is.null(fixed)) expect_identical(as.integer(three@fits[["3"]]@dimensions), fixed)
    joint <- as.integer(names(which.max(apply(table(three@cls, f$group) > 0, 1, sum))))
    starts <- splitStarts(three@fits[["3"]], f$data$coefs, f$data$basisProd)
    inJoint <- three@cls == joint
    separating <- vapply(starts, function(s)
      isTRUE(all.equal(adjustedRand(s[inJoint], f$group[inJoint]), 1)), NA)
    expect_true(any(separating))
    # a split leaves every other cluster as it was
    for (s in starts) expect_identical(s[!inJoint & s <= 3], as.integer(three@cls)[!inJoint & s <= 3])
  }
})

test_that("the merge starts join the most overlapping pair first", {
  # clusters 2 and 3 share their curves half and half; cluster 1 stands apart
  tik <- rbind(c(1, 0, 0), c(1, 0, 0), c(0, 0.5, 0.5), c(0, 0.6, 0.4), c(0, 0.3, 0.7),
               c(0.1, 0.9, 0), c(0.1, 0, 0.9))
  fit <- methods::new("CorvalaneOutput", tik = tik)
  starts <- mergeStarts(fit)
  expect_length(starts, 2L)
  expect_identical(starts[[1]], c(1L, 1L, 2L, 2L, 2L, 2L, 2L))
  # two clusters are never merged into one
  expect_length(mergeStarts(methods::new("CorvalaneOutput", tik = tik[, 1:2])), 0L)
})
