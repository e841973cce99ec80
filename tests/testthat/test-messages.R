# Messages a new user meets first: they name the cause (too few curves, a
# vector for a matrix, columns that are not numbers) rather than a symptom.

test_that("too few distinct curves for K are blamed, not the starts or duplicates", {
  x <- berkeleyGrowth$height
  age <- berkeleyGrowth$age
  cases <- list(
    list(name = "two curves, K = 1", data = x[1:2, ], K = 1,
         msg = "K = 1: .*2 distinct curves are too few for K = 1 \\(one cluster\\)"),
    list(name = "three curves, K = 1", data = x[1:3, ], K = 1,
         msg = "3 distinct curves are too few for K = 1"),
    list(name = "two curves, K = 2", data = x[1:2, ], K = 2,
         msg = "2 distinct curves are too few for K = 2 \\(about 1 per cluster\\).*fewer clusters"))
  for (case in cases) {
    set.seed(1)
    err <- tryCatch(suppressWarnings(
      corvalane(case$data, K = case$K, argvals = age, nbasis = 6, nbInit = 3)),
      error = conditionMessage)
    expect_match(err, case$msg, info = case$name)
    expect_match(err, "covariance = \"common\"", fixed = TRUE, info = case$name)
    expect_no_match(err, "duplicated|more starts", info = case$name)
  }
  # what the message advises fits them
  set.seed(1)
  expect_s4_class(corvalane(x[1:2, ], K = 1, argvals = age, nbasis = 6, nbInit = 3,
                            covariance = "common"), "CorvalaneFit")
})

test_that("columns that are not numbers are named three at most, with their class", {
  set.seed(1)
  days <- stats::setNames(lapply(1:365, function(j) factor(sample(c("1.5", "2"), 20, TRUE))),
                          paste0("day", 1:365))
  mixed <- data.frame(a = rnorm(20), b = letters[1:20], c = rnorm(20))
  longName <- stats::setNames(data.frame(factor(1:20), rnorm(20)),
                              c(strrep("temperature", 4), "x"))
  cases <- list(
    list(data = as.data.frame(days),
         msg = paste0("^'data' must be numeric; its columns day1, day2, day3, \\.\\.\\. ",
                      "\\(365 of its 365 columns\\) are factor, not numeric; .*as.character")),
    list(data = mixed, msg = "its column b is character, not numeric; numbers read as text"),
    list(data = longName, msg = "its column temperaturetemper\\.\\.\\. is factor, not numeric"))
  for (case in cases) {
    err <- tryCatch(corvalane(case$data, K = 2), error = conditionMessage)
    expect_match(err, case$msg)
    expect_lt(nchar(err), 300)
  }
})

test_that("one curve given as a vector gets the drop = FALSE hint", {
  set.seed(1)
  fit <- corvalane(berkeleyGrowth$height, K = 2, argvals = berkeleyGrowth$age,
                   nbasis = 12, nbInit = 3)
  curve <- berkeleyGrowth$height[1, ]
  hint <- "write x\\[i, , drop = FALSE\\], not x\\[i, \\].*vector v of its %d values"
  cases <- list(
    list(name = "corvalane()", call = quote(corvalane(curve, K = 1)), n = 31),
    list(name = "predict()", call = quote(predict(fit, curve)), n = 31),
    list(name = "predict() of coefficients",
         call = quote(predict(fit, list(coefs = fit@data$coefs[1, ]))), n = 12),
    list(name = "mfpca()", call = quote(mfpca(curve, argvals = berkeleyGrowth$age)), n = 31),
    list(name = "corvalaneData()",
         call = quote(corvalaneData(berkeleyGrowth$coefs[1, ], berkeleyGrowth$basisProd)),
         n = ncol(berkeleyGrowth$coefs)))
  for (case in cases)
    expect_error(eval(case$call), sprintf(hint, case$n), info = case$name)
  # the hint's own advice is taken
  expect_length(predict(fit, berkeleyGrowth$height[1, , drop = FALSE])$classification, 1L)
  # a list or a character vector is no curve: no hint
  expect_error(corvalane(list(1, 2), K = 1), "class list$")
})
