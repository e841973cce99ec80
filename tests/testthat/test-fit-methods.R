growthFit <- local({
  fit <- NULL
  function() {
    if (is.null(fit)) {
      set.seed(1)
      fit <<- corvalane(berkeleyGrowth$height, K = 1:3, argvals = berkeleyGrowth$age, nbasis = 12,
                        nbInit = 3)
    }
    fit
  }
})

test_that("show and summary describe the chosen fit and every K", {
  fit <- growthFit()
  expect_output(show(fit), sprintf("K = %d, chosen by BIC among K = 1:3", fit@K))
  expect_output(show(fit), "size +[0-9]+ +[0-9]+")
  s <- summary(fit)
  expect_s4_class(s, "CorvalaneSummary")
  expect_identical(s@clusters$size, tabulate(clusters(fit), fit@K))
  expect_equal(sum(s@clusters$proportion), 1, tolerance = 1e-10)
  expect_identical(s@iterations, length(fit@loglikTotal) - 1L)
  out <- capture.output(show(s))
  expect_true(any(grepl("^93 curves, 12 basis coefficients; K = [1-3] chosen by BIC", out)))
  expect_true(any(grepl("^Main run: (converged after|stopped)", out)))
  expect_true(any(out == paste("Model form:", criteria(fit)$form[criteria(fit)$chosen])))
  # one row per K and form, the chosen one starred
  table <- out[-seq_len(grep("^Criteria of every K and form", out))]
  rows <- grep("^ *\\*? +[1-3] ", table, value = TRUE)
  expect_length(rows, nrow(criteria(fit)))
  starred <- grep("^ *\\*", rows, value = TRUE)
  expect_length(starred, 1)
  expect_match(starred, sprintf("^ *\\* +%d ", fit@K))
})

test_that("how the main run stopped is reported as the engine says", {
  fit <- growthFit()
  said <- c(converged = "converged", iterationLimit = "iteration limit",
            emptyCluster = "empty cluster", notFinite = "non-finite log-likelihood")
  for (reason in names(said)) {
    fit@stopReason <- reason
    expect_identical(summary(fit)@stopped, said[[reason]], info = reason)
  }
})

test_that("selectK swaps in the fit of another K without refitting", {
  fit <- growthFit()
  other <- setdiff(1:3, fit@K)[1]
  swapped <- selectK(fit, other)
  expect_identical(swapped@K, as.integer(other))
  expect_identical(swapped@cls, fit@fits[[as.character(other)]]@cls)
  expect_identical(swapped@loglikTotal, fit@fits[[as.character(other)]]@loglikTotal)
  expect_identical(swapped@criteria[names(swapped@criteria) != "chosen"],
                   fit@criteria[names(fit@criteria) != "chosen"])
  expect_identical(swapped@criteria$K[swapped@criteria$chosen], as.integer(other))
  expect_identical(swapped@criterion, "user")
  expect_output(show(swapped), "chosen by selectK\\(\\)")
  expect_error(selectK(fit, 5), "'K' must be one of the values fitted \\(1, 2, 3\\)")
})

test_that("a fit whose parts disagree on n or K is not a valid CorvalaneFit", {
  fit <- growthFit()
  expect_true(methods::validObject(fit))
  K <- fit@K
  n <- nrow(fit@tik)
  broken <- list(
    list(slot = "tik", value = fit@tik[, -1, drop = FALSE], msg = "'tik' must have K"),
    list(slot = "tik", value = fit@tik[-1, , drop = FALSE], msg = "'tik' must have a row per curve"),
    list(slot = "cls", value = fit@cls[-1], msg = "'cls' must have a label per curve"),
    list(slot = "cls", value = replace(fit@cls, 1, K + 1), msg = "'cls' must hold cluster labels"),
    list(slot = "cls", value = replace(fit@cls, 1, 0), msg = "'cls' must hold cluster labels"),
    list(slot = "proportions", value = t(fit@proportions), msg = "'proportions' must be 1 x"),
    list(slot = "dimensions", value = c(fit@dimensions, 1), msg = "'dimensions' must have one entry"),
    list(slot = "criteria", value = fit@criteria[fit@criteria$K != K, ],
         msg = "'criteria' must have a row for the fitted K"),
    list(slot = "K", value = NA_integer_, msg = "'K' must be one whole number"))
  for (case in broken) {
    bad <- fit
    methods::slot(bad, case$slot) <- case$value
    expect_error(methods::validObject(bad), case$msg, info = case$slot)
  }
})

test_that("every plot type draws for sampled curves", {
  fit <- growthFit()
  for (type in c("curves", "criteria", "loglik", "uncertainty"))
    expect_true(drawsWithoutError(plot(fit, type = type)))
  expect_true(drawsWithoutError(plot(fit, col = c("black", "red"), main = "growth",
                                     lwd = 2)))
  expect_error(plot(fit, type = "scree"), "'type' must be one of")
})

test_that("curves plot with one panel per variable, or as coefficients without a basis", {
  set.seed(2)
  noBasis <- corvalane(corvalaneData(berkeleyGrowth$coefs, berkeleyGrowth$basisProd), K = 2, nbInit = 2)
  expect_true(drawsWithoutError(plot(noBasis)))
  skip_if_not_installed("fda")
  b <- fda::create.bspline.basis(c(0, 1), 6)
  s <- sampledCurves(n = 15)
  x <- s$argvals
  fd1 <- fda::smooth.basis(x, t(s$values), b)$fd
  fd2 <- fda::smooth.basis(x, t(s$values^2), b)$fd
  set.seed(2)
  fit <- corvalane(list(level = fd1, square = fd2), K = 2, nbInit = 2)
  expect_true(drawsWithoutError(plot(fit)))
  expect_identical(vapply(fit@data$blocks, `[[`, "", "name"), c("level", "square"))
})

test_that("a plot of the clustered growth curves can be written to a PNG file", {
  skip_if_not(capabilities("png"))
  fit <- growthFit()
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file, width = 480, height = 360)
  plot(fit)
  grDevices::dev.off()
  expect_gt(file.size(file), 1000)
})

# The free parameters of a projection fit, counted from its dimensions and
# form: proportions, means, directions and their variances, residual
# variances (one if common), and with a common subspace of dimension q the
# clusters in q dimensions plus the subspace, the mean outside it, and its
# 12 - q principal directions there with their variances. The growth
# curves' Gram matrix has full rank, 12.
countedParameters <- function(fit, common) {
  rank <- 12
  q <- if (length(fit@subspace)) ncol(fit@subspace) else rank
  d <- fit@dimensions
  K <- length(d)
  own <- sum(d * (q - (d + 1) / 2) + d + ifelse(d < q & !common, 1, 0))
  outside <- rank - q
  (K - 1) + K * q + own + common +
    if (q < rank) q * outside + outside + outside + outside * (outside - 1) / 2 else 0
}

test_that("logLik gives the parameters behind the criteria, for AIC() and BIC()", {
  fit <- growthFit()
  ll <- logLik(fit)
  expect_equal(as.numeric(ll), fit@loglikelihood)
  expect_identical(attr(ll, "nobs"), 93L)
  common <- grepl("^common", criteria(fit)$form[criteria(fit)$chosen])
  df <- countedParameters(fit, common)
  expect_identical(attr(ll, "df"), as.integer(df))
  expect_equal(stats::AIC(fit), 2 * df - 2 * fit@loglikelihood, tolerance = 1e-10)
  expect_equal(stats::BIC(fit), df * log(93) - 2 * fit@loglikelihood, tolerance = 1e-10)
})

test_that("logLik reads the parameter count and the rank the engine recorded, not the AIC", {
  fit <- growthFit()
  for (k in names(fit@fits)) {
    raw <- fit@fits[[k]]
    crit <- criteria(fit)
    row <- which(crit$K == as.integer(k) & crit$loglikelihood == raw@loglikelihood)[1]
    common <- grepl("^common", crit$form[row])
    expect_identical(as.integer(raw@nbParameters), as.integer(countedParameters(raw, common)),
                     info = k)
    expect_identical(as.integer(raw@rank), 12L, info = k)
  }
  # an AIC changed by hand no longer changes df
  changed <- fit
  changed@aic <- fit@aic - 100
  expect_identical(attr(logLik(changed), "df"), as.integer(fit@nbParameters))
  # a fit of an older version, without the count, has it from its AIC
  old <- fit
  attr(old, "nbParameters") <- NULL
  expect_identical(attr(logLik(old), "df"), attr(logLik(fit), "df"))
})

test_that("logLik, AIC, BIC and nobs agree with the criteria table for every K", {
  fit <- growthFit()
  crit <- as.data.frame(fit)
  expect_identical(crit, criteria(fit))
  expect_identical(nobs(fit), 93L)
  for (i in seq_len(nrow(crit))) {
    row <- crit[i, ]
    other <- selectK(fit, row$K, form = row$form)
    ll <- logLik(other)
    expect_identical(attr(ll, "df"), row$df)
    expect_identical(row$df, as.integer(countedParameters(other, grepl("^common", row$form))))
    expect_equal(stats::AIC(other), -row$aic, tolerance = 1e-10)
    expect_equal(stats::BIC(other), -row$bic, tolerance = 1e-10)
    # one parameter count explains both criteria
    expect_equal(row$bic, 2 * row$loglikelihood - row$df * log(93), tolerance = 1e-8)
    expect_equal(row$aic, 2 * row$loglikelihood - 2 * row$df, tolerance = 1e-8)
  }
})

test_that("fitted gives each curve the mean of its cluster", {
  fit <- growthFit()
  means <- fitted(fit)
  expect_identical(dim(means), c(93L, 12L))
  expect_identical(rownames(means), rownames(berkeleyGrowth$coefs))
  cls <- clusters(fit)
  # the fitted means of the projection scoring
  for (k in unique(cls))
    expect_equal(unname(means[which(cls == k)[1], ]), fit@means[k, ], tolerance = 1e-12)
  expect_identical(nrow(unique(means)), length(unique(cls)))
  # the eigenvector scoring has none: posterior-weighted means of the curves
  set.seed(1)
  eig <- corvalane(growthData(), K = 2, nbInit = 2, scoring = "eigenvector")
  eigMeans <- fitted(eig)
  for (k in unique(clusters(eig))) {
    w <- eig@tik[, k]
    expect_equal(unname(eigMeans[which(clusters(eig) == k)[1], ]),
                 colSums(w * berkeleyGrowth$coefs) / sum(w), tolerance = 1e-10)
  }
})

test_that("the plot type can be given in second place", {
  fit <- growthFit()
  expect_true(drawsWithoutError(plot(fit, "criteria")))
  expect_true(drawsWithoutError(plot(fit, "uncertainty", col = c("red", "blue", "black"))))
  expect_error(plot(fit, "scree"), "'type' must be one of")
  expect_error(plot(fit, "criteria", type = "loglik"), "give the type of plot once")
})

test_that("the legend of the curves plot sits beside the data, and labels go per variable", {
  fit <- growthFit()
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  shown <- plotCurves(fit, clusterColours(fit@K), list())
  usr <- graphics::par("usr")
  expect_gt(shown$rect$left, usr[2])
  expect_error(plotCurves(fit, clusterColours(fit@K), list(ylab = c("a", "b"))),
               "'ylab' must be one label, or one per functional variable \\(1\\); it has 2")
})

test_that("uncertainty, tidy(), augment() and glance() agree with the fit", {
  set.seed(1)
  fit <- corvalane(growthData(), K = 2:3, nbInit = 2)
  u <- 1 - apply(fit@tik, 1, max)
  expect_equal(fit@uncertainty, u, tolerance = 1e-15)
  expect_equal(unname(predict(fit)$uncertainty), u, tolerance = 1e-8)
  tidied <- tidy(fit)
  expect_identical(names(tidied), c("cluster", "size", "proportion", "dimension", "residual.variance"))
  expect_identical(tidied$size, as.integer(tabulate(clusters(fit), fit@K)))
  expect_equal(tidied$residual.variance, fit@residualVar)
  a <- augment(fit)
  expect_identical(nrow(a), nrow(fit@tik))
  expect_identical(as.integer(a$.cluster), unname(clusters(fit)))
  expect_equal(a$.uncertainty, u, tolerance = 1e-15)
  withSex <- augment(fit, data = data.frame(sex = berkeleyGrowth$sex))
  expect_identical(names(withSex), c("sex", ".cluster", ".posterior", ".uncertainty"))
  expect_identical(nrow(augment(fit, newdata = list(coefs = berkeleyGrowth$coefs[1:5, ]))), 5L)
  g <- glance(fit)
  expect_identical(names(g), c("K", "form", "logLik", "BIC", "ICL", "AIC", "df", "nobs"))
  expect_equal(g$BIC, -stats::BIC(fit))
  expect_identical(g$df, attr(logLik(fit), "df"))
  # the form of the chosen row, not of the first row of its K
  crit <- criteria(fit)
  expect_identical(g$form, crit$form[crit$chosen])
  for (form in crit$form[crit$K == 2]) {
    expect_identical(glance(selectK(fit, 2, form = form))$form, form, info = form)
  }
  expect_error(tidy(fit, conf.int = TRUE), "does not use 'conf.int'")
  expect_error(augment(fit, data = data.frame(a = 1:3)), "one row per curve")
})

test_that("the bands of the curves plot are +/- 2 sd of each cluster's fitted Gaussian", {
  skip_if_not_installed("fda")
  set.seed(1)
  fit <- corvalane(growthData(), K = 2, nbInit = 2)
  blk <- fit@data$blocks[[1L]]
  x <- seq(1, 18, length.out = 50)
  L <- denseGramFactor(fit@data$basisProd)
  toCoefs <- L %*% solve(crossprod(L))
  B <- bsplineEval(blk$basis, x)
  for (k in seq_len(fit@K)) {
    g <- denseClusterGaussian(fit, k, L)
    reference <- sqrt(diag(B %*% toCoefs %*% g$covariance %*% t(toCoefs) %*% t(B)))
    expect_equal(pointwiseSd(clusterCovariance(fit, k), blk, x), reference, tolerance = 1e-8)
  }
  expect_true(drawsWithoutError(plot(fit)))
  # axis names from the fd object
  basis <- fda::create.bspline.basis(c(1, 18), 12)
  named <- fda::fd(t(berkeleyGrowth$coefs), basis,
                   list("Age (years)", "Child", "Height (cm)"))
  set.seed(1)
  fdFit <- corvalane(named, K = 2, nbInit = 2)
  expect_identical(panelLabels(fdFit@data$blocks[[1L]], 1L),
                   list(xlab = "Age (years)", ylab = "Height (cm)"))
  expect_true(drawsWithoutError(plot(fdFit)))
})

test_that("a flat or empty log-likelihood path draws with distinct labels and no warning", {
  set.seed(1)
  fit <- corvalane(growthData(), K = 2, nbInit = 2)
  paths <- list(flat = c(-Inf, rep(-1234.56789, 6) + c(0, 1e-9, 2e-9, 0, 0, 0)),
                none = c(-Inf, -Inf, -Inf), empty = -Inf)
  for (name in names(paths)) {
    bad <- fit
    bad@loglikTotal <- paths[[name]]
    grDevices::pdf(NULL)
    expect_no_warning(plot(bad, "loglik"), message = name)
    ticks <- graphics::axTicks(2)
    grDevices::dev.off()
    expect_identical(anyDuplicated(signif(ticks, 7)), 0L, info = name)
  }
})

test_that("criteria(wide = TRUE) is the long table cast by K and form, printed like mclust's", {
  set.seed(1)
  fit <- corvalane(berkeleyGrowth$height, K = 1:3, argvals = berkeleyGrowth$age, nbasis = 12,
                   nbInit = 3, subspace = "best")
  long <- criteria(fit)
  forms <- unique(long$form)
  for (criterion in c("bic", "icl", "aic")) {
    wide <- criteria(fit, wide = TRUE, criterion = toupper(criterion))
    # the reference: the long table cast by base R
    cast <- tapply(long[[criterion]], list(long$K, factor(long$form, levels = forms)), identity)
    expect_equal(unname(unclass(wide)[seq_len(3), ]), unname(cast), tolerance = 0,
                 ignore_attr = TRUE, info = criterion)
    expect_identical(rownames(wide), c("1", "2", "3"))
    expect_identical(attr(wide, "criterion"), criterion)
  }
  wide <- criteria(fit, wide = TRUE)
  expect_identical(attr(wide, "criterion"), "bic")
  # the short names of summary(), documented with the long ones
  expect_identical(colnames(wide), c("own residual", "own residual, sub 95%",
                                     "common residual", "common residual, sub 95%"))
  expect_true(is.na(wide["1", "common residual"]))
  expect_identical(dim(as.data.frame(wide)), c(3L, 4L))
  out <- capture.output(print(wide))
  expect_match(out[1], "^Bayesian information criterion \\(BIC\\) of every K and model form")
  chosen <- long[long$chosen, ]
  top <- long[order(long$bic, decreasing = TRUE)[1:3], ]
  first <- grep("^Top 3 fits by BIC:$", out)
  expect_length(first, 1)
  lines <- sprintf("^  K = %d, %s +%s$", top$K, shortFormName(top$form),
                   format(top$bic, digits = 7))
  for (i in 1:3) expect_match(out[first + i], lines[i])
  expect_match(out[length(out)], sprintf("^Chosen fit \\(by BIC\\): K = %d, %s$", chosen$K,
                                         shortFormName(chosen$form)))
  # a fit chosen by ICL keeps its criterion in the table
  fitIcl <- corvalane(berkeleyGrowth$height, K = 1:2, argvals = berkeleyGrowth$age,
                      nbasis = 12, nbInit = 3, criterion = "icl")
  expect_identical(attr(criteria(fitIcl, wide = TRUE), "criterion"), "icl")
  expect_error(criteria(fit, criterion = "bic"), "set wide = TRUE")
  expect_error(criteria(fit, wide = TRUE, criterion = "loglik"), "'criterion' must be one of")
  expect_error(criteria(fit, wide = NA), "'wide' must be TRUE or FALSE")
  # the short name chooses a form in selectK()
  expect_identical(criteria(selectK(fit, 2, form = "own residual"))$form[
    criteria(selectK(fit, 2, form = "own residual"))$chosen], "own residual, whole space")
  expect_identical(selectK(fit, 2, form = "common residual, sub 95%")@tik,
                   selectK(fit, 2, form = "common residual, subspace")@tik)
})

test_that("the short form names cover every form and tell them apart", {
  long <- c("own residual, whole space", "common residual, whole space",
            "common covariance, whole space", "own residual, subspace of 95% of the variance",
            "common covariance, subspace of 90% of the variance",
            "common residual, subspace of 3 components", "eigenvector scoring",
            "sparse, dimension 2")
  expect_identical(shortFormName(long),
                   c("own residual", "common residual", "common covariance",
                     "own residual, sub 95%", "common covariance, sub 90%",
                     "common residual, sub 3", "eigenvector scoring", "sparse, dimension 2"))
})

test_that("summary(parameters = TRUE) gives variances that add up to each cluster's scatter", {
  set.seed(1)
  whole <- corvalane(berkeleyGrowth$height, K = 2, argvals = berkeleyGrowth$age, nbasis = 12,
                     nbInit = 3, subspace = 1, residual = "free")
  par <- summary(whole, parameters = TRUE)@parameters
  expect_equal(par$proportions, as.numeric(whole@proportions), tolerance = 1e-12)
  expect_identical(par$dimensions, as.integer(whole@dimensions))
  expect_identical(lengths(par$variances), par$dimensions)
  # reference: a cluster's total variance from its posteriors and mean, in the
  # L2 metric; the kept variances plus the residual over the other p' - d
  # dimensions hold it (to the change of one EM iteration)
  X <- whole@data$coefs
  W <- whole@data$basisProd
  for (k in 1:2) {
    weight <- whole@tik[, k]
    D <- sweep(X, 2, whole@means[k, ])
    scatter <- sum(weight * rowSums((D %*% W) * D)) / sum(weight)
    held <- sum(par$variances[[k]]) + (whole@rank - par$dimensions[k]) * par$residual[k]
    expect_equal(held, scatter, tolerance = 1e-3, info = k)
  }
  expect_true(is.na(par$subspace))
  expect_length(par$outside, 0)
  out <- capture.output(show(summary(whole, parameters = TRUE)))
  expect_true(any(grepl("^Parameters of the chosen fit", out)))
  expect_true(any(grepl("^Variances along each cluster's principal functions", out)))
  expect_false(any(grepl("^Parameters", capture.output(show(summary(whole))))))
  expect_error(summary(whole, parameters = "yes"), "'parameters' must be TRUE or FALSE")

  # the default common subspace: a Gaussian for all clusters outside it
  sub <- corvalane(berkeleyGrowth$height, K = 2, argvals = berkeleyGrowth$age, nbasis = 12,
                   nbInit = 3)
  par <- summary(sub, parameters = TRUE)@parameters
  expect_identical(par$subspace, ncol(sub@subspace))
  expect_true(length(par$outside) %in% c(1L, sub@rank - par$subspace))
  expect_equal(par$outside, as.numeric(sub@outsideVar), tolerance = 0)
  out <- capture.output(show(summary(sub, parameters = TRUE)))
  expect_true(any(grepl(sprintf("^Outside the common subspace of %d dimensions", par$subspace), out)))
  expect_true(any(grepl("residual variance \\(in the subspace\\)", out)))
})
