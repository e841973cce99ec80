# Jumps out of the compiled code (interrupts, time limits, R errors raised
# while the inputs are converted): the call must stop promptly, with R's own
# condition, and release everything it allocated, however often it happens.

# A one-cluster fit that never converges (epsilon < 0) and never empties, so
# it runs until it is stopped; one iteration takes milliseconds, the whole
# run hours. The model and its copies hold some 20 MB.
endlessFit <- function() {
  set.seed(3)
  n <- 20000
  p <- 20
  X <- matrix(rnorm(n * p), n) %*% diag(seq(2, 0.1, length.out = p))
  engineInput(X, diag(p), K = 1, epsilon = -1, nbInit = 1, nbIterInit = 1,
              nbIteration = .Machine$integer.max, increaseDimension = FALSE,
              scoring = "eigenvector")
}

skipUnlessProcStatus <- function() {
  skip_on_cran()
  skipUnderValgrind()
  skipUnlessForking()
  skip_if_not(file.exists("/proc/self/status"), "no /proc/self/status")
}

test_that("20 fits interrupted by SIGINT leave the resident memory flat", {
  skipUnlessProcStatus()
  input <- endlessFit()
  progress <- tempfile()
  on.exit(unlink(progress))
  # The child reports "started i" just before fit i and "stopped i" after;
  # the test sends SIGINT while the fit is running.
  job <- parallel::mcparallel({
    report <- function(...) cat(..., "\n", file = progress, append = TRUE)
    rss <- outcome <- numeric(0)
    for (i in 1:20) {
      outcome[i] <- tryCatch({
        report("started", i)
        .Call(RcorvalaMain, input, methods::new("CorvalaneOutput"))
        "finished"
      }, interrupt = function(e) "interrupted")
      invisible(gc())
      rss[i] <- residentKb()
      report("stopped", i)
    }
    list(outcome = outcome, rss = rss)
  }, silent = TRUE)
  collected <- FALSE
  on.exit(if (!collected) {
    tools::pskill(job$pid, tools::SIGKILL)
    parallel::mccollect(job, wait = TRUE)
  }, add = TRUE)

  waitFor <- function(line, seconds = 30) {
    deadline <- Sys.time() + seconds
    while (Sys.time() < deadline) {
      if (file.exists(progress) && line %in% trimws(readLines(progress, warn = FALSE)))
        return(TRUE)
      Sys.sleep(0.01)
    }
    FALSE
  }
  for (i in 1:20) {
    expect_true(waitFor(paste("started", i)), info = paste("fit", i, "started"))
    Sys.sleep(0.25)  # well inside the fit
    tools::pskill(job$pid, tools::SIGINT)
    expect_true(waitFor(paste("stopped", i), 10), info = paste("fit", i, "stopped promptly"))
  }
  result <- parallel::mccollect(job, wait = FALSE, timeout = 30)[[1]]
  collected <- !is.null(result)
  expect_true(is.list(result), info = "the child answered")
  expect_identical(result$outcome, rep("interrupted", 20))
  # Allocator noise is a few MB; a leak of the model, its copy or the working
  # storage at every interrupt would add hundreds.
  if (!underAddressSanitizer()) {
    growth <- max(result$rss[5:20]) - result$rss[5]
    expect_lt(growth, 30 * 1024,
              label = paste("growth (kB) of the resident sizes", paste(result$rss, collapse = " ")))
  }
})

test_that("a time limit stops the fit with R's own error, after which R fits again", {
  skipUnlessProcStatus()
  input <- endlessFit()
  r <- evalInChild(quote({
    started <- proc.time()[["elapsed"]]
    limited <- tryCatch({
      setTimeLimit(elapsed = 0.5, transient = TRUE)
      .Call(RcorvalaMain, input, methods::new("CorvalaneOutput"))
      "finished"
    }, error = function(e) conditionMessage(e), interrupt = function(e) "interrupt")
    setTimeLimit()
    seconds <- proc.time()[["elapsed"]] - started
    d <- twoGroupCurves(n = 20, p = 4)
    after <- .Call(RcorvalaMain,
                   engineInput(d$coefs, d$basisProd, K = 2, nbInit = 2, nbIterInit = 1,
                               nbIteration = 1, increaseDimension = FALSE,
                               scoring = "eigenvector"),
                   methods::new("CorvalaneOutput"))
    list(limited = limited, seconds = seconds, after = after)
  }), timeout = 60)
  expect_identical(r$outcome, "value")
  expect_match(r$value$limited, "reached elapsed time limit", fixed = TRUE)
  expect_lt(r$value$seconds, 5)
  expect_identical(fitProblems(r$value$after), "")
})

test_that("R errors raised while the inputs are converted release the copies made", {
  skipUnlessProcStatus()
  set.seed(1)
  X <- matrix(rnorm(20000 * 20), 20000)  # 3 MB a copy
  huge <- engineInput(X, diag(20), K = 1e10)  # K converts to NA with a warning
  complexThd <- engineInput(X, diag(20))
  methods::slot(complexThd, "thd", check = FALSE) <- 0.2 + 1i  # imaginary part dropped, with a warning
  w <- rep(1, 20000)
  calls <- list(
    clustering = quote(.Call(RcorvalaMain, huge, methods::new("CorvalaneOutput"))),
    pcaK = quote(.Call(mfpcaCpp, huge, 2L, w)),
    pcaThd = quote(.Call(mfpcaCpp, complexThd, 2L, w)),
    pcaWeights = quote(.Call(mfpcaCpp, complexThd, 2L, w + 1i)))
  for (name in names(calls)) for (asError in c(FALSE, TRUE)) {
    call <- calls[[name]]
    r <- evalInChild(quote({
      if (asError) options(warn = 2)
      rss <- numeric(0)
      for (i in 1:200) {
        tryCatch(eval(call), warning = function(w) NULL, error = function(e) NULL)
        if (i %% 20 == 0) {
          invisible(gc())
          rss <- c(rss, residentKb())
        }
      }
      rss
    }), timeout = 120)
    label <- sprintf("%s, warning %s", name, if (asError) "as error" else "caught")
    expect_identical(r$outcome, "value", label = label)
    # A leak of the copies would add 3 MB or more a call, 540 MB over these.
    if (!underAddressSanitizer() && identical(r$outcome, "value"))
      expect_lt(max(r$value) - r$value[1], 30 * 1024,
                label = paste(label, ": growth (kB) of", paste(r$value, collapse = " ")))
  }
})

test_that("a time limit that fires inside one K stops corvalane(), as it stops R", {
  skipUnlessProcStatus()
  r <- evalInChild(quote({
    options <- fitOptions(nbInit = 1, nbIterInit = 2, nbIteration = 5, kmeansStart = FALSE)
    d <- twoGroupCurves(n = 20, p = 4)
    curves <- corvalaneData(d$coefs, d$basisProd)
    # Two seconds of R work, then a real fit: a K that survived the limit
    # would make the call return a fit.
    slow <- function(input) {
      start <- proc.time()[["elapsed"]]
      while (proc.time()[["elapsed"]] - start < 2) NULL
      callEngine(input)
    }
    started <- proc.time()[["elapsed"]]
    outcome <- tryCatch({
      setTimeLimit(elapsed = 0.5, transient = TRUE)
      fitOverK(curves, 1:3, options, "bic", FALSE, quote(corvalane()), engine = slow)
      "returned a fit"
    }, error = function(e) conditionMessage(e))
    setTimeLimit()
    list(outcome = outcome, seconds = proc.time()[["elapsed"]] - started)
  }), timeout = 60)
  expect_identical(r$outcome, "value")
  expect_identical(r$value$outcome, "reached elapsed time limit")
  expect_lt(r$value$seconds, 1.9)
})

test_that("a time limit that fires while the parallel backend loads is not swallowed", {
  skipUnlessProcStatus()
  skip_if_not_installed("future.apply")
  r <- evalInChild(quote({
    if (isNamespaceLoaded("future.apply")) unloadNamespace("future.apply")
    # Loading takes long enough for the limit to fire inside it.
    suppressMessages(trace("loadNamespace", quote(Sys.sleep(1)), print = FALSE,
                           where = baseenv()))
    outcome <- tryCatch({
      setTimeLimit(elapsed = 0.3, transient = TRUE)
      parallelPlan()
      "no error"
    }, error = function(e) conditionMessage(e))
    setTimeLimit()
    outcome
  }), timeout = 60)
  expect_identical(r$outcome, "value")
  expect_identical(r$value, "reached elapsed time limit")
})

test_that("a time limit that fires during the k-means start stops corvalane()", {
  skipUnlessProcStatus()
  r <- evalInChild(quote({
    d <- twoGroupCurves(n = 40, p = 4)
    # k-means made slow enough for the limit to fire inside it; the fit
    # itself takes milliseconds, so a swallowed limit returns a fit
    suppressMessages(trace("kmeansPartition", quote({
      start <- proc.time()[["elapsed"]]
      while (proc.time()[["elapsed"]] - start < 2) NULL
    }), print = FALSE, where = asNamespace("Corvalane")))
    started <- proc.time()[["elapsed"]]
    outcome <- tryCatch({
      setTimeLimit(elapsed = 0.5, transient = TRUE)
      corvalane(corvalaneData(d$coefs, d$basisProd), K = 2, nbInit = 1)
      "returned a fit"
    }, error = function(e) conditionMessage(e))
    setTimeLimit()
    list(outcome = outcome, seconds = proc.time()[["elapsed"]] - started)
  }), timeout = 60)
  expect_identical(r$outcome, "value")
  expect_identical(r$value$outcome, "reached elapsed time limit")
  expect_lt(r$value$seconds, 1.9)
})

test_that("a time limit that future reports in a FutureError stops the call, with no refit", {
  skip_if_not_installed("future")
  # future wraps a limit that fires inside its own calls (launching a
  # future, collecting a worker's result) in a FutureError, as it wraps the
  # loss of a worker; the limit must stop the call, never pass for a dead
  # worker whose K is fitted again.
  reported <- bquote(stop(future::FutureError(.(paste(
    "MultisessionFuture (<none>) failed to call grmall() on cluster RichSOCKnode #1.",
    "The reason reported was 'reached elapsed time limit'.")))))
  d <- twoGroupCurves(n = 20, p = 4)
  options <- fitOptions(nbInit = 1, nbIterInit = 2, nbIteration = 5, kmeansStart = FALSE,
                        scoring = "eigenvector")
  tasks <- fitTasks(1:2, options, kStreams(2))
  oldPlan <- future::plan(future::sequential)
  on.exit(future::plan(oldPlan), add = TRUE)
  for (where in c("future", "value")) {
    launches <- 0
    counting <- function(...) {
      launches <<- launches + 1
      fitTask(...)
    }
    suppressMessages(trace(where, reported, print = FALSE, where = asNamespace("future")))
    outcome <- tryCatch({
      futureFits(tasks, counting, d$coefs, d$basisProd, options, callEngine)
      "returned the fits"
    }, error = function(e) conditionMessage(e),
    finally = suppressMessages(untrace(where, where = asNamespace("future"))))
    expect_identical(outcome, "reached elapsed time limit", info = where)
    expect_lte(launches, length(tasks))
  }
})
