test_that("every argument is checked, with a message naming it", {
  d <- growthData()
  cases <- list(
    list(args = list(K = 0), msg = "'K' must be whole numbers from 1 to 93"),
    list(args = list(K = c(2, 94)), msg = "'K'.*got 94"),
    list(args = list(K = 2.5), msg = "'K'"),
    list(args = list(K = NA), msg = "'K'"),
    list(args = list(thd = -0.1), msg = "'thd' must lie in \\[0, 1\\]"),
    list(args = list(thd = NA_real_), msg = "'thd'"),
    list(args = list(epsilon = -1), msg = "'epsilon'"),
    list(args = list(epsilon = Inf), msg = "'epsilon'"),
    list(args = list(nbInit = 0), msg = "'nbInit' must be at least 1"),
    list(args = list(nbIterInit = 1.5), msg = "'nbIterInit' must be a single whole number"),
    list(args = list(nbIteration = "a"), msg = "'nbIteration'"),
    list(args = list(increaseDimension = NA), msg = "'increaseDimension' must be TRUE or FALSE"),
    list(args = list(hard = c(TRUE, FALSE)), msg = "'hard'"),
    list(args = list(fixedDimension = c(1, 2)), msg = "'fixedDimension' must be one number"),
    list(args = list(K = 2, fixedDimension = c(1, 2, 3)), msg = "'fixedDimension'.*per cluster \\(2\\)"),
    list(args = list(K = 2, fixedDimension = -1), msg = "'fixedDimension' must be from 0 to 12"),
    list(args = list(K = 2, fixedDimension = 1.5), msg = "'fixedDimension' must be whole"),
    list(args = list(criterion = "bis"), msg = "'criterion' must be one of \"bic\", \"icl\", \"aic\""),
    list(args = list(verbose = "yes"), msg = "'verbose'"),
    list(args = list(threads = 0), msg = "'threads' must be at least 1"),
    list(args = list(threads = 2.5), msg = "'threads' must be a single whole number"))
  for (case in cases)
    expect_error(do.call(corvalane, c(list(d), case$args)), case$msg)
  expect_error(corvalane(corvalaneData(berkeleyGrowth$coefs[1, , drop = FALSE], berkeleyGrowth$basisProd)),
               "at least 2 curves")
})

test_that("corvalane(), engineInput() and the tests share one set of defaults", {
  defaults <- fitOptions()
  expect_identical(defaults$scoring, "projection")
  expect_identical(defaults$nbInit, formals(corvalane)$nbInit)
  input <- engineInput(matrix(0, 2, 2), diag(2))
  for (name in c("thd", "epsilon", "nbInit", "nbIterInit", "nbIteration",
                 "increaseDimension", "hard", "scoring"))
    expect_identical(methods::slot(input, name), defaults[[name]], info = name)
  # corvalane() chooses its threads from the data; an engine input has one
  expect_null(defaults$threads)
  expect_identical(input@threads, 1)
  expect_identical(fitOptions(nbInit = 3, fixedDimension = NULL)$nbInit, 3)
  expect_error(fitOptions(nbInits = 3), "unknown fitting options: nbInits")
  for (name in fitOptionNames)
    expect_identical(fitOptionDefault(name), defaults[[name]], info = name)
})

test_that("a fit holds the twelve results with consistent shapes", {
  set.seed(5)
  fit <- corvalane(growthData(), K = 1:3, nbInit = 3)
  K <- fit@K
  n <- 93
  expect_s4_class(fit, "CorvalaneFit")
  expect_length(fit@loglikelihood, 1)
  expect_identical(fit@loglikTotal[1], -Inf)
  expect_identical(ncol(fit@dimTotal), length(fit@loglikTotal))
  expect_identical(dim(fit@tik), c(93L, K))
  expect_identical(dim(fit@proportions), c(1L, K))
  expect_identical(dim(fit@V), c(K, 12L))
  expect_length(fit@dimensions, K)
  expect_equal(rowSums(posterior(fit)), rep(1, n), tolerance = 1e-10, ignore_attr = TRUE)
  expect_identical(clusters(fit), max.col(fit@tik, ties.method = "first"),
                   ignore_attr = TRUE)
  expect_identical(names(clusters(fit)), rownames(berkeleyGrowth$coefs))
  expect_identical(dimnames(posterior(fit)), list(rownames(berkeleyGrowth$coefs), as.character(1:K)))

  crit <- criteria(fit)
  # one row per K and form: K = 1 has no common-residual form
  expect_identical(crit$K, rep(1:3, c(1, 2, 2)))
  expect_named(crit, c("K", "form", "loglikelihood", "df", "aic", "bic", "icl", "dimensions",
                       "iterations", "converged", "empty", "degenerate", "chosen",
                       "problem", "error"))
  expect_identical(sum(crit$chosen), 1L)
  chosen <- crit[crit$chosen, ]
  expect_identical(chosen$K, K)
  expect_identical(chosen$form, summary(fit)@form)
  expect_equal(chosen$bic, fit@bic)
  expect_identical(chosen$dimensions, paste(fit@dimensions, collapse = " "))
  expect_identical(chosen$iterations, length(fit@loglikTotal) - 1L)
  expect_identical(names(fit@fits), c("1", "2", "3"))
  # the recorded state is the best of the main run
  expect_equal(fit@loglikelihood, max(fit@loglikTotal), tolerance = 1e-12)
})

test_that("the criterion picks the largest value, avoiding empty clusters and failures", {
  table <- function(bic, empty = FALSE, error = NA_character_)
    data.frame(K = seq_along(bic), bic = bic, empty = empty, error = error)
  cases <- list(
    list(t = table(c(10, 30, 20)), chosen = 2L),
    list(t = table(c(10, 30, 30)), chosen = 2L),                      # tie: smaller K
    list(t = table(c(10, 30, 20), empty = c(FALSE, TRUE, FALSE)), chosen = 3L),
    list(t = table(c(10, 30, 20), empty = TRUE), chosen = 2L),        # all empty
    list(t = table(c(10, NA, 20), error = c(NA, "boom", NA)), chosen = 3L),
    list(t = table(c(-Inf, NaN, -Inf)), chosen = 1L),
    list(t = table(c(NA, NA), error = c("a", "b")), chosen = NA_integer_))
  for (case in cases)
    expect_identical(chooseFit(case$t, "bic"), case$chosen)
})

test_that("a K whose fit fails becomes a row with its reason; all failing is an error", {
  curves <- growthData()
  options <- fitOptions(nbInit = 2, nbIterInit = 5, nbIteration = 20, kmeansStart = FALSE)
  failsAt3 <- function(input) {
    if (input@K == 3) stop("no random start gave a finite log-likelihood")
    callEngine(input)
  }
  set.seed(1)
  fit <- fitOverK(curves, 1:4, options, "bic", FALSE, quote(corvalane()), engine = failsAt3)
  crit <- criteria(fit)
  expect_identical(crit$error[crit$K == 3], rep("no random start gave a finite log-likelihood", 2))
  expect_true(all(is.na(crit$error[crit$K != 3])))
  expect_true(all(is.na(crit[crit$K == 3, c("loglikelihood", "aic", "bic", "icl", "empty")])))
  expect_null(fit@fits[["3"]])
  expect_false(fit@K == 3L)
  expect_error(selectK(fit, 3), "the fit with K = 3 failed: no random start")
  expect_output(show(summary(fit)), "Failed fits:\n  K = 3: no random start")

  alwaysFails <- function(input) stop(sprintf("bad K = %d", input@K))
  expect_error(fitOverK(curves, 2:3, options, "bic", FALSE, quote(corvalane()),
                        engine = alwaysFails),
               "every fit failed:\n  K = 2: bad K = 2\n  K = 3: bad K = 3")
})

test_that("set.seed reproduces a fit, and each K has its own stream", {
  d <- growthData()
  set.seed(42)
  a <- corvalane(d, K = 1:3, nbInit = 3)
  set.seed(42)
  b <- corvalane(d, K = 1:3, nbInit = 3)
  expect_identical(a@criteria, b@criteria)
  expect_identical(a@tik, b@tik)
  # The fit of K = 3 does not depend on which other K are fitted (moves
  # start it from its neighbours' fits, by design: without them).
  set.seed(42)
  joint <- corvalane(d, K = 1:3, nbInit = 3, moves = FALSE)
  set.seed(42)
  alone <- corvalane(d, K = 3, nbInit = 3, moves = FALSE)
  expect_identical(alone@tik, selectK(joint, 3)@tik)
  expect_identical(alone@loglikTotal, joint@fits[["3"]]@loglikTotal)
  set.seed(43)
  other <- corvalane(d, K = 3, nbInit = 3)
  expect_false(identical(other@tik, alone@tik))
})

test_that("the caller's generator advances by one draw and keeps its kind", {
  d <- growthData()
  old <- RNGkind()
  on.exit(RNGkind(old[1], old[2], old[3]))
  for (kind in c("Mersenne-Twister", "L'Ecuyer-CMRG")) {
    RNGkind(kind)
    set.seed(7)
    invisible(sample.int(.Machine$integer.max, 1L))
    expected <- runif(3)
    set.seed(7)
    corvalane(d, K = 1:2, nbInit = 2)
    expect_identical(RNGkind()[1], kind)
    expect_identical(runif(3), expected)
  }
})

test_that("fits are identical under a sequential and a multisession plan", {
  skip_if_not_installed("future.apply")
  oldPlan <- future::plan()
  on.exit(future::plan(oldPlan), add = TRUE)
  sequential <- growthFitFromSeed(11, K = 1:4, nbInit = 3)
  afterSequential <- runif(1)
  parallel <- growthFitFromSeed(11, K = 1:4, nbInit = 3, plan = "multisession", workers = 2)
  afterParallel <- runif(1)
  expectSameFits(parallel, sequential)
  expect_identical(afterParallel, afterSequential)
})

test_that("an interrupt while parallel fits run replaces the plan's workers and reaches the caller", {
  skip_on_cran()
  skip_if_not_installed("future.apply")
  oldPlan <- future::plan()
  on.exit(future::plan(oldPlan), add = TRUE)
  future::plan("multisession", workers = 2)
  workerPid <- function() future::value(future::future(Sys.getpid()))
  before <- workerPid()
  # the interrupt arrives while the results are collected, as Ctrl-C would
  interrupt <- structure(class = c("interrupt", "condition"), list(message = "", call = NULL))
  trace("futureResult", bquote(signalCondition(.(interrupt))), where = asNamespace("Corvalane"),
        print = FALSE)
  on.exit(untrace("futureResult", where = asNamespace("Corvalane")), add = TRUE)
  outcome <- tryCatch({
    corvalane(growthData(), K = 2:3, nbInit = 2)
    "finished"
  }, interrupt = function(c) "interrupted")
  expect_identical(outcome, "interrupted")
  expect_false(workerPid() == before)
  expect_true(inherits(future::plan(), "multisession"))
})

test_that("a worker killed during a fit costs a retry of its K, not the other K", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("future.apply")
  skipUnderValgrind()
  curves <- growthData()
  options <- fitOptions(nbInit = 2, nbIterInit = 5, nbIteration = 20, kmeansStart = FALSE)
  oldPlan <- future::plan()
  on.exit(future::plan(oldPlan), add = TRUE)
  future::plan("multisession", workers = 2)
  # The engine of K = 2 kills its own worker, as the OOM killer would: on
  # its first call only (a marker file remembers it across processes), or
  # every time.
  killingEngine <- function(marker, always) {
    force(marker)
    force(always)
    function(input) {
      if (input@K == 2 && (always || !file.exists(marker))) {
        file.create(marker)
        tools::pskill(Sys.getpid(), tools::SIGKILL)
        Sys.sleep(10)
      }
      Corvalane:::callEngine(input)
    }
  }
  environment(killingEngine) <- globalenv()
  marker <- tempfile()
  on.exit(unlink(marker), add = TRUE)
  restarts <- 0
  trace("freshWorkers", function() restarts <<- restarts + 1, where = asNamespace("Corvalane"),
        print = FALSE)
  set.seed(3)
  fit <- fitOverK(curves, 1:4, options, "bic", FALSE, quote(corvalane()),
                  engine = killingEngine(marker, FALSE))
  untrace("freshWorkers", where = asNamespace("Corvalane"))
  expect_true(file.exists(marker))
  # the workers are started again for the retry, and not once more after it
  # succeeded
  expect_identical(restarts, 1)
  # no fit lost with its worker (a form may fail for reasons of its own)
  expect_false(any(grepl("worker", criteria(fit)$error)))
  set.seed(3)
  reference <- fitOverK(curves, 1:4, options, "bic", FALSE, quote(corvalane()))
  expect_identical(criteria(fit), criteria(reference))

  set.seed(3)
  fit <- fitOverK(curves, 1:4, options, "bic", FALSE, quote(corvalane()),
                  engine = killingEngine(tempfile(), TRUE))
  crit <- criteria(fit)
  lost <- crit$K == 2
  expect_match(crit$error[lost], "the worker fitting this K stopped")
  expect_false(any(grepl("worker", crit$error[!lost])))
  same <- setdiff(names(crit), c("empty", "chosen"))
  expect_identical(crit[!lost, same], criteria(reference)[!lost, same])
})

test_that("verbose reports every K; the default is silent", {
  d <- growthData()
  set.seed(1)
  expect_silent(corvalane(d, K = 1:2, nbInit = 2))
  set.seed(1)
  messages <- character()
  withCallingHandlers(corvalane(d, K = 1:2, nbInit = 2, verbose = TRUE),
                      message = function(m) {
                        messages <<- c(messages, conditionMessage(m))
                        invokeRestart("muffleMessage")
                      })
  # one line per K and model form (K = 1 has no common-residual form), one per
  # fit a move improved, then the choice
  fits <- grep("^K = ", messages)
  moved <- grep("^moved: K = 2 ", messages)
  expect_identical(fits, 1:3)
  expect_length(messages, 3 + length(moved) + 1)
  expect_match(messages[1], "^K = 1 \\(own residual, subspace of 95% of the variance\\): log-likelihood")
  expect_match(messages[2:3], "^K = 2 \\((own|common) residual, .*\\): log-likelihood")
  expect_match(messages[length(messages)], "^Chose K = [12] \\((own|common) residual, .*\\) by BIC")
})

test_that("fixed dimensions are kept, for all clusters or one per cluster", {
  d <- growthData()
  set.seed(2)
  fit <- corvalane(d, K = 2:3, fixedDimension = 3, nbInit = 2)
  for (k in c("2", "3"))
    expect_identical(fit@fits[[k]]@dimensions, rep(3, as.integer(k)))
  # beyond the 3 components of the default subspace: refused, with the way out
  expect_error(corvalane(d, K = 2, fixedDimension = c(1, 4), nbInit = 2),
               "asks for 4 components, but the clusters' common subspace \\(subspace = 0.95\\) has 3: give subspace = 1")
  set.seed(2)
  fit <- corvalane(d, K = 2, fixedDimension = c(1, 4), nbInit = 2, subspace = 1)
  expect_identical(fit@dimensions, c(1, 4))
  set.seed(2)
  fit <- corvalane(d, K = 2, fixedDimension = c(1, 4), nbInit = 2, subspace = "best")
  expect_identical(fit@dimensions, c(1, 4))
  # a dimension of 0 leaves the cluster its mean and residual variance:
  # (K - 1) + K p + [0 + 1] + [2 (p - 3/2) + 2 + 1] parameters with p = 12
  set.seed(2)
  fit <- corvalane(d, K = 2, fixedDimension = c(0, 2), nbInit = 2, residual = "free",
                   subspace = 1)
  expect_identical(fit@dimensions, c(0, 2))
  expect_equal(criteria(fit)$df, 1 + 2 * 12 + 1 + (2 * (12 - 1.5) + 3))
})

test_that("the eigenvector scoring separates girls from boys in growth better than chance", {
  # Heights separate the sexes only partly (growth spurts differ in timing).
  # The original method let the dimensions only grow.
  # The projection model's likelihood prefers other partitions of these
  # curves (higher than at the sexes), so this is a property of the
  # eigenvector scoring only.
  aris <- vapply(1:3, function(seed) {
    set.seed(seed)
    fit <- corvalane(berkeleyGrowth$height, argvals = berkeleyGrowth$age, nbasis = 12, K = 1:4,
                     thd = 0.2, scoring = "eigenvector", kmeansStart = FALSE,
                     increaseDimension = TRUE)
    if (fit@K != 2L) return(NA_real_)
    adjustedRand(clusters(fit), berkeleyGrowth$sex)
  }, numeric(1))
  expect_false(anyNA(aris))
  expect_gt(stats::median(aris), 0.3)
})

test_that("fd input gives the same fit as its coefficients and Gram matrix", {
  skip_if_not_installed("fda")
  b <- fda::create.bspline.basis(c(1, 18), 12)
  fdobj <- fda::smooth.basis(berkeleyGrowth$age, t(berkeleyGrowth$height), b)$fd
  set.seed(3)
  viaFd <- corvalane(fdobj, K = 2, nbInit = 3)
  set.seed(3)
  viaData <- corvalane(corvalaneData(t(fdobj$coefs), fda::eval.penalty(b, 0)),
                       K = 2, nbInit = 3)
  expect_identical(viaFd@tik, viaData@tik)
  expect_identical(viaFd@bic, viaData@bic)
})

test_that("the criterion is matched whatever its case", {
  d <- growthData()
  for (criterion in c("BIC", "Icl", "aic")) {
    set.seed(1)
    fit <- corvalane(d, K = 1:2, nbInit = 2, criterion = criterion)
    expect_identical(fit@criterion, tolower(criterion))
  }
  expect_error(corvalane(d, K = 2, criterion = "BICC"), "'criterion' must be one of")
})

test_that("data without variation or with too few distinct curves are refused before any fit", {
  fitGrid <- function(data, K) corvalane(data, K = K, nbInit = 2, argvals = 1:20, nbasis = 6)
  constant <- matrix(5, 10, 20)
  twoShapes <- rbind(matrix(sin(1:20), 12, 20, byrow = TRUE),
                     matrix(cos(1:20), 12, 20, byrow = TRUE))
  noisy <- twoShapes + rnorm(length(twoShapes), sd = 1e-3)
  cases <- list(
    list(data = constant, K = 1:3, msg = "the 10 curves of 'data' do not vary"),
    list(data = constant, K = 1, msg = "do not vary"),
    list(data = twoShapes, K = 1:3,
         msg = "only 2 distinct curves, fewer than K = 3 clusters: give K from 1 to 2"))
  for (case in cases) {
    # nothing is fitted: the fits' failures would hide the reason
    calls <- 0
    trace("fitOverK", function() calls <<- calls + 1, where = asNamespace("Corvalane"),
          print = FALSE)
    expect_error(fitGrid(case$data, case$K), case$msg)
    untrace("fitOverK", where = asNamespace("Corvalane"))
    expect_identical(calls, 0)
  }
  set.seed(1)
  expect_s4_class(fitGrid(twoShapes, 1:2), "CorvalaneFit")
  set.seed(1)
  expect_s4_class(fitGrid(noisy, 1:3), "CorvalaneFit")
})

test_that("curves at two scales too far apart are refused with the scales; a few small curves are not", {
  set.seed(3)
  p <- 8
  G <- diag(p) + 0.2
  centres <- matrix(rnorm(2 * p, sd = 3), 2)
  small <- centres[rep(1:2, each = 150), ] + matrix(rnorm(300 * p), 300)
  group <- rep(1:2, each = 150)
  set.seed(1)
  alone <- corvalane(corvalaneData(small, G), K = 2, nbInit = 5)
  expect_identical(adjustedRand(clusters(alone), group), 1)
  shape <- rnorm(p)
  large <- (matrix(shape, 100, p, byrow = TRUE) + matrix(rnorm(100 * p, sd = 0.3), 100)) * 1e20
  fitOf <- function(coefs, K = 3) corvalane(corvalaneData(coefs, G), K = K, nbInit = 2)
  # the scale-1 groups were merged by every form, or the fit failed
  expect_error(fitOf(rbind(small, large)),
               paste("two scales too far apart to be fitted together: 300 curves have all their",
                     "coefficients below 8 in absolute value, 100 curves have one of at least 7.38e\\+19"))
  # one curve near the largest double: the Ward start stopped inside eigen()
  far <- rbind(small, 1.7e308 * sign(shape))
  expect_error(fitOf(far), "300 curves .* 1 curve has one of at least 8.99e\\+307")
  # a single cluster has no groups to lose
  expect_s4_class(fitOf(rbind(small, large), K = 1), "CorvalaneFit")
  # a few small curves (under 1 % of them), or curves of zeros, lose nothing
  set.seed(1)
  tiny <- rbind(small, small[1:2, ] * 1e-9, 0 * small[1:5, ])
  expect_identical(adjustedRand(clusters(fitOf(tiny, K = 2))[1:300], group), 1)
})

test_that("K leaving fewer curves per cluster than basis coefficients warns", {
  s <- sampledCurves(n = 20)            # 40 curves, 15 B-splines by default
  set.seed(1)
  expect_warning(corvalane(s$values, argvals = s$argvals, K = 1:4, nbInit = 2),
                 "K = 3, 4 leave fewer than 15 curves per cluster on average \\(40 curves, 15 basis")
  set.seed(1)
  expect_silent(corvalane(s$values, argvals = s$argvals, K = 1:2, nbInit = 2))
  set.seed(1)
  expect_warning(corvalane(growthData()[c("coefs", "basisProd")], K = 8:9, nbInit = 2),
                 "K = 8, 9 leave fewer than 12 curves")
  two <- corvalaneData(berkeleyGrowth$coefs[1:2, ], berkeleyGrowth$basisProd)
  expect_warning(tryCatch(corvalane(two, K = 2, nbInit = 2), error = function(e) NULL),
                 "K = 2 leaves fewer than 12 curves")
})

test_that("every fit signals progress through progressr, sequential or parallel", {
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  progress <- function(expr) {
    updates <- character()
    withCallingHandlers(expr, progression = function(p)
      if (identical(p$type, "update")) updates <<- c(updates, conditionMessage(p)))
    updates
  }
  d <- growthData()
  # one step per K and model form
  steps <- c("K = 1 (own residual, subspace of 95% of the variance)",
             paste("K =", rep(2:3, each = 2),
                   c("(own residual, subspace of 95% of the variance)",
                     "(common residual, subspace of 95% of the variance)")))
  set.seed(1)
  expect_identical(progress(corvalane(d, K = 1:3, nbInit = 2)), steps)
  set.seed(1)
  expect_identical(progress(corvalane(d, K = 1:3, nbInit = 2, scoring = "eigenvector")),
                   c("K = 1", "K = 2", "K = 3"))
  skip_if_not_installed("future.apply")
  oldPlan <- future::plan()
  on.exit(future::plan(oldPlan), add = TRUE)
  future::plan("multisession", workers = 2)
  set.seed(1)
  expect_setequal(progress(corvalane(d, K = 1:3, nbInit = 2)), steps)
})

test_that("the same call gives the same fits on a cluster plan", {
  skip_if_not_installed("future.apply")
  oldPlan <- future::plan()
  on.exit(future::plan(oldPlan), add = TRUE)
  sequential <- growthFitFromSeed(12, K = 1:3, nbInit = 2)
  started <- tryCatch({
    # the workers are new R sessions: they need this session's libraries
    future::plan(future::cluster, workers = c("localhost", "localhost"),
                 rscript_libs = .libPaths())
    TRUE
  }, error = function(e) FALSE)
  skip_if_not(started, "cannot start a cluster of two localhost workers")
  onCluster <- growthFitFromSeed(12, K = 1:3, nbInit = 2, plan = NULL)
  expectSameFits(onCluster, sequential)
})

test_that("the default threads follow the option, the curves, the cores and their limits", {
  limits <- c("OMP_THREAD_LIMIT", "OMP_NUM_THREADS", "_R_CHECK_LIMIT_CORES_")
  saved <- Sys.getenv(limits, unset = NA)
  oldOption <- options(Corvalane.threads = NULL)
  on.exit({
    for (name in limits)
      if (is.na(saved[[name]])) Sys.unsetenv(name) else do.call(Sys.setenv, as.list(saved[name]))
    options(oldOption)
  }, add = TRUE)
  withLimits <- function(env, code) {
    Sys.unsetenv(limits)
    if (length(env)) do.call(Sys.setenv, env)
    code
  }
  shares <- list(
    list(cores = 16L, env = list(), threads = 8L),    # all but one of the cores, at most 8
    list(cores = 15L, env = list(), threads = 8L),
    list(cores = 9L, env = list(), threads = 8L),
    list(cores = 6L, env = list(), threads = 5L),
    list(cores = 2L, env = list(), threads = 1L),
    list(cores = 1L, env = list(), threads = 1L),
    list(cores = NA_integer_, env = list(), threads = 1L),
    list(cores = 16L, env = list(OMP_THREAD_LIMIT = "2"), threads = 2L),
    list(cores = 16L, env = list(OMP_NUM_THREADS = "3"), threads = 3L),
    list(cores = 16L, env = list(OMP_NUM_THREADS = "12"), threads = 8L),
    list(cores = 4L, env = list(OMP_NUM_THREADS = "12"), threads = 3L),
    # a list per level of nesting: the first level
    list(cores = 16L, env = list(OMP_NUM_THREADS = "1,2"), threads = 1L),
    list(cores = 16L, env = list(OMP_NUM_THREADS = "3,1"), threads = 3L),
    list(cores = 16L, env = list(OMP_THREAD_LIMIT = "junk"), threads = 8L),
    list(cores = 16L, env = list(`_R_CHECK_LIMIT_CORES_` = "TRUE"), threads = 2L),
    list(cores = 16L, env = list(`_R_CHECK_LIMIT_CORES_` = "warn"), threads = 2L),
    list(cores = 16L, env = list(`_R_CHECK_LIMIT_CORES_` = "false"), threads = 8L),
    list(cores = 2L, env = list(`_R_CHECK_LIMIT_CORES_` = "TRUE"), threads = 1L))
  for (case in shares)
    expect_identical(withLimits(case$env, threadShare(case$cores)), case$threads,
                     info = paste(case$cores, names(case$env), unlist(case$env)))
  # the cores the process may use: its affinity mask, its CPU quota, the
  # processor's cores, the least of those known
  status <- function(list) c("Name:\tR", paste0("Cpus_allowed_list:\t", list), "Threads:\t1")
  available <- list(
    list(status = status("0-14"), quota = character(0), detected = 15L, cores = 15L),
    list(status = status("0-3,8,10-11"), quota = character(0), detected = 16L, cores = 7L),
    list(status = status("5"), quota = character(0), detected = 16L, cores = 1L),
    list(status = character(0), quota = character(0), detected = 8L, cores = 8L),  # not Linux
    list(status = character(0), quota = character(0), detected = NA_integer_, cores = NA_integer_),
    list(status = status("junk"), quota = character(0), detected = 8L, cores = 8L),
    list(status = status("3-1"), quota = character(0), detected = 8L, cores = 8L),
    # cgroup v2's cpu.max, v1's quota and period (docker --cpus = 2.5 rounds to 3)
    list(status = status("0-15"), quota = "250000 100000", detected = 16L, cores = 3L),
    list(status = status("0-15"), quota = "max 100000", detected = 16L, cores = 16L),
    list(status = status("0-15"), quota = "-1 100000", detected = 16L, cores = 16L),
    list(status = status("0-15"), quota = "20000 100000", detected = 16L, cores = 1L),
    list(status = status("0-1"), quota = "800000 100000", detected = 16L, cores = 2L),
    # a group and its parent: the tighter quota holds
    list(status = status("0-15"), quota = c("max 100000", "400000 100000"), detected = 16L,
         cores = 4L))
  for (case in available)
    expect_identical(availableCoreCount(case$status, case$quota, case$detected), case$cores,
                     info = paste(c(case$status[2], case$quota, case$detected), collapse = " "))
  # this machine's count is a positive number, at most its processor's cores
  cores <- availableCoreCount()
  expect_true(is.na(cores) || (cores >= 1L && cores <= max(parallel::detectCores(), 1L, na.rm = TRUE)))
  # one thread per 4096 curves, up to the share; one under a parallel plan
  withLimits(list(OMP_THREAD_LIMIT = "3"), {
    expect_identical(defaultThreads(3000, parallel = FALSE), 1L)
    expect_identical(defaultThreads(8192, parallel = FALSE), min(2L, threadShare()))
    expect_identical(defaultThreads(1e6, parallel = FALSE), min(3L, threadShare()))
    expect_identical(defaultThreads(1e6, parallel = TRUE), 1L)
  })
  options(Corvalane.threads = 3)
  expect_identical(defaultThreads(100, parallel = TRUE), 3L)
  options(Corvalane.threads = 0)
  expect_error(defaultThreads(100), "Corvalane.threads.*at least 1")
  # the choice reaches the engine; a given number is kept as it is
  options(Corvalane.threads = 2)
  expect_identical(checkFitOptions(fitOptions(), 2, 93, 12)$threads, 2L)
  expect_identical(checkFitOptions(fitOptions(threads = 5), 2, 93, 12)$threads, 5L)
  # predict() follows the same rule for its curves, under any plan, unless
  # the fit was given its threads
  byDefault <- checkFitOptions(fitOptions(), 2, 93, 12)
  given <- checkFitOptions(fitOptions(threads = 5), 2, 93, 12)
  expect_identical(predictThreads(byDefault, 100), 2L)
  options(Corvalane.threads = NULL)
  withLimits(list(OMP_THREAD_LIMIT = "3"), {
    expect_identical(predictThreads(byDefault, 3000), 1L)
    expect_identical(predictThreads(byDefault, 1e6), min(3L, threadShare()))
    expect_identical(predictThreads(list(threads = 1L), 1e6), min(3L, threadShare()))  # older fits
    expect_identical(predictThreads(given, 1e6), 5L)
  })
})

test_that("threads reaches every fit and leaves the result as it is", {
  d <- growthData()
  seen <- integer(0)
  recording <- function(input) {
    seen <<- c(seen, input@threads)
    callEngine(input)
  }
  options <- fitOptions(nbInit = 2, nbIterInit = 5, nbIteration = 20, kmeansStart = FALSE,
                        threads = 3L)
  set.seed(2)
  fitOverK(d, 1:2, options, "bic", FALSE, quote(corvalane()), engine = recording)
  expect_true(length(seen) >= 2 && all(seen == 3L))
  # 3000 curves: six blocks of rows, shared among the threads in every pass,
  # in every model form
  many <- formCurves(n = 3000, p = 6, seed = 6)
  many <- corvalaneData(many$coefs, many$basisProd)
  set.seed(6)
  one <- corvalane(many, K = 2:3, nbInit = 2, nbIteration = 30, threads = 1)
  set.seed(6)
  four <- withThreadsOnSmallData(corvalane(many, K = 2:3, nbInit = 2, nbIteration = 30, threads = 4))
  expect_identical(four@criteria, one@criteria)
  for (k in c("2", "3")) {
    expect_identical(four@fits[[k]]@cls, one@fits[[k]]@cls, info = k)
    expect_identical(four@fits[[k]]@clusterWeights, one@fits[[k]]@clusterWeights, info = k)
    expect_identical(four@fits[[k]]@loglikTotal, one@fits[[k]]@loglikTotal, info = k)
    expect_identical(four@fits[[k]]@means, one@fits[[k]]@means, info = k)
    expect_identical(four@fits[[k]]@residualVar, one@fits[[k]]@residualVar, info = k)
  }
})
