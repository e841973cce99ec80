# A fit keeps the posteriors of its chosen K and form; every other fit keeps
# its parameters and gives its posteriors again through the E-step.

# Four well separated groups of 25 curves in a basis of 8 functions.
fourGroupsOfCurves <- function(nper = 25, p = 8, seed = 1) {
  set.seed(seed)
  group <- rep(1:4, each = nper)
  centres <- matrix(rnorm(4 * p, sd = 4), 4, p)
  X <- centres[group, ] + matrix(rnorm(4 * nper * p, sd = 0.5), 4 * nper)
  list(data = corvalaneData(X, diag(p)), group = group)
}

# The same call with every fit keeping the posteriors the engine made.
withAllPosteriors <- function(expr) {
  old <- options(Corvalane.allPosteriors = TRUE)
  on.exit(options(old))
  expr
}

expectSamePosteriors <- function(fit, whole, info) {
  expect_identical(criteria(fit), criteria(whole), info = info)
  crit <- criteria(fit)
  for (i in which(is.na(crit$error))) {
    label <- sprintf("%s, K = %d, %s", info, crit$K[i], crit$form[i])
    stored <- whole@formFits[[i]]
    other <- selectK(fit, crit$K[i], form = crit$form[i])
    expect_lt(max(abs(other@tik - stored@tik)), 1e-10, label = label)
    expect_lt(max(abs(other@uncertainty - (1 - apply(stored@tik, 1, max)))), 1e-10, label = label)
    expect_identical(unname(clusters(other)), as.integer(stored@cls), label = label)
    expect_equal(clusterWeights(fit@formFits[[i]]), colSums(stored@tik), tolerance = 1e-12,
                 label = label)
  }
  expect_lt(max(abs(fit@tik - whole@tik)), 1e-10, label = info)
}

test_that("the fits not chosen keep no posteriors and give back those the engine made", {
  f <- fourGroupsOfCurves()
  sex <- berkeleyGrowth$sex
  set.seed(2)
  known <- replace(sex, sample(93, 60), NA)
  cases <- list(
    list(name = "every form", data = berkeleyGrowth,
         args = list(K = 1:3, subspace = "best", covariance = "best")),
    list(name = "known labels", data = berkeleyGrowth, args = list(K = 2:3, known = known)),
    list(name = "leading components", data = berkeleyGrowth, args = list(K = 1:3, subspace = 3)),
    # clusters emptied by too many K, and moves between the K
    list(name = "empty clusters", data = f$data,
         args = list(K = 1:7, nbInit = 1, kmeansStart = FALSE, wardStart = FALSE)),
    list(name = "eigenvector scoring", data = berkeleyGrowth,
         args = list(K = 1:3, scoring = "eigenvector")))
  for (case in cases) {
    run <- function() {
      set.seed(5)
      args <- modifyList(list(nbInit = 3), case$args)
      suppressWarnings(do.call(corvalane, c(list(case$data), args)))
    }
    fit <- run()
    whole <- withAllPosteriors(run())
    rows <- vapply(fit@formFits, function(o) if (is.null(o)) NA_integer_ else nrow(o@tik), 0L)
    if (identical(case$args$scoring, "eigenvector")) {
      # no E-step outside the fit: every fit keeps its own
      expect_true(all(rows[!is.na(rows)] == 93L), info = case$name)
    } else {
      expect_true(all(rows[!is.na(rows)] == 0L), info = case$name)
    }
    expectSamePosteriors(fit, whole, case$name)
  }
})

test_that("the known curves keep their label in the posteriors of every fit", {
  sex <- berkeleyGrowth$sex
  set.seed(3)
  known <- replace(as.integer(sex), sample(93, 50), NA)
  set.seed(1)
  fit <- corvalane(berkeleyGrowth, K = 2:4, known = known, nbInit = 3)
  at <- which(!is.na(known))
  for (k in 2:4) {
    p <- posterior(fit, K = k)
    expect_true(all(p[cbind(at, known[at])] == 1), info = k)
    expect_equal(unname(rowSums(p)), rep(1, 93), tolerance = 1e-12, info = k)
  }
})

test_that("a fit saved by a version that kept every fit's posteriors still works", {
  # corvalane(berkeleyGrowth, K = 1:3, nbInit = 3, subspace = "best") after
  # set.seed(11), saved with the posteriors of all its fits (and random
  # starts drawn otherwise than now: the fit is compared with itself)
  old <- readRDS(test_path("fixtures", "fit-all-posteriors.rds"))
  expect_true(all(vapply(old@formFits, function(o) nrow(o@tik), 0L) == 93L))
  crit <- criteria(old)
  for (i in seq_len(nrow(crit))) {
    a <- selectK(old, crit$K[i], form = crit$form[i])
    expect_identical(a@tik, old@formFits[[i]]@tik, info = i)
    # the E-step of its parameters gives the posteriors it kept
    again <- posteriorsOf(withoutPosteriors(old@formFits[[i]]), old@data, old@options)
    expect_lt(max(abs(again - a@tik)), 1e-10, label = crit$form[i])
  }
  for (k in 1:3)
    expect_identical(unname(posterior(old, K = k)), unname(old@fits[[as.character(k)]]@tik), info = k)
  expect_equal(unname(predict(old)$z), unname(old@tik), tolerance = 1e-10)
  expect_output(print(summary(old)), "K = 2")
  expect_true(drawsWithoutError(plot(old, "criteria")))
  expect_s4_class(combine(selectK(old, 3)), "CorvalaneCombination")
})
