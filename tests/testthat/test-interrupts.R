# Interrupting a fit inside the compiled code: the fit must stop promptly,
# with R's own condition, and release everything it allocated, however often
# it is interrupted.

# A one-cluster fit that never converges (epsilon < 0) and never empties, so
# it runs until it is stopped; one iteration takes milliseconds, the whole
# run hours. The model and its copies hold some 20 MB.
endlessFit <- function() {
  set.seed(3)
  n <- 20000
  p <- 20
  X <- matrix(rnorm(n * p), n) %*% diag(seq(2, 0.1, length.out = p))
  engineInput(X, diag(p), K = 1, epsilon = -1, nbInit = 1, nbIterInit = 1,
              nbIteration = .Machine$integer.max)
}

residentKb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmRSS:", status, value = TRUE)))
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
    after <- .Call(RcorvalaMain, engineInput(d$coefs, d$basisProd, K = 2, nbInit = 2),
                   methods::new("CorvalaneOutput"))
    list(limited = limited, seconds = seconds, after = after)
  }), timeout = 60)
  expect_identical(r$outcome, "value")
  expect_match(r$value$limited, "reached elapsed time limit", fixed = TRUE)
  expect_lt(r$value$seconds, 5)
  expect_identical(fitProblems(r$value$after), "")
})
