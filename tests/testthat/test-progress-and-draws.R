# The counts ?corvalane states: progress steps (one per K and model form)
# and the draws the caller's generator advances by.

test_that("progress ticks once per K and form, and the caller's generator advances two draws", {
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  steps <- function(...) {
    n <- 0L
    withCallingHandlers(
      corvalane(berkeleyGrowth, nbInit = 1, nbIterInit = 2, nbIteration = 3, ...),
      progression = function(c) if (identical(c$type, "update")) n <<- n + 1L)
    n
  }
  # K = 1 has one residual variance either way: one form, two for K > 1;
  # both subspaces double them
  expect_identical(steps(K = 1:6), 11L)
  expect_identical(steps(K = 1:6, subspace = "best"), 22L)
  expect_identical(steps(K = 2:3, residual = "free", subspace = 1), 2L)
  expect_identical(steps(K = 1:2, scoring = "eigenvector"), 2L)
  set.seed(5)
  invisible(corvalane(berkeleyGrowth, K = 2, nbInit = 1, nbIterInit = 2, nbIteration = 3))
  after <- .Random.seed
  set.seed(5)
  invisible(runif(2))
  expect_identical(after, .Random.seed)
})
