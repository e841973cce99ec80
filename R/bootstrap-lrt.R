# bootstrapLRT(): the parametric bootstrap of the likelihood-ratio statistic
# of K against K + 1 clusters, on curves drawn from the K-cluster fit.

#' Bootstrap likelihood-ratio test of K against K + 1 clusters
#'
#' Tests whether K clusters describe the curves as well as K + 1 do, by the
#' parametric bootstrap of the likelihood-ratio statistic that
#' `mclust::mclustBootstrapLRT()` applies to Gaussian mixtures (McLachlan,
#' 1987): the statistic \eqn{2(\ell_{K+1} - \ell_K)} of the fit's own fits
#' of K and K + 1 clusters, both in one model form, is compared with its
#' distribution over `nboot` data sets drawn by [simulate()] from the K fit,
#' each fitted again as the fit's curves were. The statistic has no chi-squared distribution under K
#' clusters (the K + 1 model holds the K one on the boundary of its
#' parameters, and the dimensions are chosen by BIC on the way), which the
#' bootstrap stands in for. The p-value is
#' \eqn{(1 + \#\{b: T_b \ge T\}) / (B + 1)}{(1 + #{b: T_b >= T}) / (B + 1)}
#' over the B replicates that fitted, so it lies in (0, 1] and is at least
#' \eqn{1 / (B + 1)}.
#'
#' Each replicate is fitted as the fit's curves were: a call of
#' [corvalane()] with all the fit's values of K, its model forms and its
#' options (`nbInit`, starts, moves, dimension rule, ...), whose fits of K
#' and K + 1 in the tests' form give the replicate's statistic. The moves
#' between neighbouring K and forms improve the fits (a fit of K and K + 1
#' alone ends lower), and the statistic must be the same function of the
#' curves on the data and on the replicates, else the p-value is off. A test
#' thus costs `nboot` such calls; `...` changes options for the replicates
#' only (fewer random starts, no moves) and leaves the observed statistic as
#' it is, which makes the test approximate. A replicate whose fit of K or K
#' + 1 fails gets `NA` and is left out of the p-value.
#'
#' The replicates run in parallel under the future plan when the
#' future.apply package is installed and a parallel plan is set (for
#' example `future::plan("multisession", workers = 4)`), one future per
#' replicate. Every replicate draws from its own L'Ecuyer-CMRG stream,
#' made up front from the caller's generator (which advances by one draw),
#' so after [set.seed()] the result is the same on every plan. Each
#' replicate signals its end through progressr, which shows it where asked
#' for (`progressr::handlers(global = TRUE)` or
#' `progressr::with_progress()`), as for [corvalane()].
#'
#' @param fit a [CorvalaneFit][CorvalaneFit-class] made with the projection
#'   scoring, which holds the fits of every K tested and of K + 1 (fit them
#'   with `corvalane(..., K = )`).
#' @param K the numbers of clusters to test, each against one more; whole
#'   numbers of at least 1. For `plot()`, those of the tests to draw.
#' @param nboot the number of bootstrap replicates of each test.
#' @param form `NULL` for the model form of the chosen fit, or one of the
#'   forms of the column `form` of [criteria()] (an unambiguous beginning is
#'   enough), in which K and K + 1 clusters are fitted. With one cluster the
#'   residual and covariance forms coincide, and K = 1 takes its fit in the
#'   same subspace.
#' @param ... fitting options of [corvalane()] for the replicates' fits in
#'   place of the fit's own (`nbInit`, `nbIteration`, `moves`, `threads`,
#'   ...); the model forms are the fit's, the tests' is set by `form`.
#' @return An object of class `"corvalaneLRT"`: a list with `K` (the values
#'   tested), `form`, `nboot`, `statistic` (the observed statistics, named
#'   `"1 vs 2"` and so on), `logLik` (the log-likelihoods of the fits of K
#'   and K + 1 they come from, one row per test), `boot` (an `nboot` x
#'   `length(K)` matrix, the bootstrap statistics of each test in a column)
#'   and `p.value`. `print()` shows the tests, `plot()` the histogram of each
#'   bootstrap distribution with the observed statistic.
#' @references McLachlan, G. J. (1987). On bootstrapping the likelihood
#'   ratio test statistic for the number of components in a normal mixture.
#'   *Applied Statistics*, 36, 318-324.
#' @seealso [simulate.CorvalaneFit()], [criteria()] for the criteria of
#'   every K.
#' @examples
#' set.seed(1)
#' fit <- corvalane(berkeleyGrowth, K = 1:3, nbInit = 3, subspace = 1)
#' test <- bootstrapLRT(fit, K = 1:2, nboot = 19, form = "common residual")
#' test
#' plot(test)
#'
#' # the replicates on two parallel workers give the same result
#' \donttest{
#' if (requireNamespace("future.apply", quietly = TRUE)) {
#'   oldPlan <- future::plan("multisession", workers = 2)
#'   set.seed(2)
#'   parallelTest <- bootstrapLRT(fit, K = 1, nboot = 19, form = "common residual")
#'   future::plan(oldPlan)
#'   parallelTest$p.value
#' }
#' }
#' @export
bootstrapLRT <- function(fit, K, nboot = 99, form = NULL, ...) {
  fit <- checkSimulable(fit)
  # Simulated curves come without labels, so their fits would not be fits of
  # the procedure that made the statistic.
  if (length(fit@options$known))
    argError(paste("bootstrapLRT() needs a fit without known labels: the curves of its replicates",
                   "have none, so they cannot be fitted as the data were; refit without 'known'"))
  if (missing(K)) argError("'K' must give the numbers of clusters to test against one more")
  if (!isWhole(K) || length(K) < 1L || any(K < 1))
    argError("'K' must be whole numbers of at least 1, the numbers of clusters to test")
  K <- sort(unique(as.integer(K)))
  nboot <- checkInteger(nboot, "nboot", 1)
  formRow <- lrtForm(fit, form)
  observed <- lapply(K, function(k) lrtObserved(fit, k, formRow))
  options <- lrtOptions(fit, list(...))
  nulls <- lapply(observed, function(o) list(fit = slimFit(o$null), forms = o$forms))
  tasks <- expand.grid(boot = seq_len(nboot), test = seq_along(K))
  tasks <- lapply(seq_len(nrow(tasks)), function(i) as.list(tasks[i, ]))
  seeds <- replicateStreams(length(tasks))
  boot <- runReplicates(tasks, seeds, nulls, K, options)
  boot <- matrix(boot, nboot, length(K))
  labels <- sprintf("%d vs %d", K, K + 1L)
  colnames(boot) <- labels
  statistic <- stats::setNames(vapply(observed, `[[`, 0, "statistic"), labels)
  exceed <- colSums(boot >= rep(statistic, each = nboot), na.rm = TRUE)
  fitted <- colSums(!is.na(boot))
  logLik <- do.call(rbind, lapply(observed, `[[`, "logLik"))
  dimnames(logLik) <- list(labels, c("K", "K + 1"))
  structure(list(K = K, form = formName(formRow), nboot = nboot, statistic = statistic,
                 logLik = logLik, boot = boot, p.value = (1 + exceed) / (1 + fitted)),
            class = "corvalaneLRT")
}

# The form of the tests: the chosen fit's, or the one named by `form`, as
# a row of modelForms() (common, share, commonCovariance).
lrtForm <- function(fit, form) {
  forms <- modelForms(fit@options)
  names <- vapply(seq_len(nrow(forms)), function(i) formName(forms[i, , drop = FALSE]), "")
  wanted <- if (is.null(form)) chosenForm(fit) else form
  if (!is.character(wanted) || length(wanted) != 1L || is.na(wanted))
    argError("'form' must be NULL or one of the forms fitted: %s",
             paste0("\"", names, "\"", collapse = ", "))
  hit <- if (wanted %in% names) match(wanted, names) else pmatch(wanted, names)
  if (is.na(hit))
    argError("'form' must be one of the forms fitted (or an unambiguous beginning): %s",
             paste0("\"", names, "\"", collapse = ", "))
  forms[hit, , drop = FALSE]
}

# The name of the form of k clusters in the rows of the criteria: one
# cluster has one residual and one covariance, so k = 1 takes the form of its
# own residual in that subspace where the form itself was not fitted.
formOfK <- function(table, k, formRow) {
  name <- formName(formRow)
  if (k == 1L && !name %in% table$form[table$K == 1L]) {
    own <- formRow
    own$common <- FALSE
    own$commonCovariance <- FALSE
    name <- formName(own)
  }
  name
}

# The fit's own fit of k clusters in a form.
formFitOf <- function(fit, k, formRow) {
  table <- fit@criteria
  fitted <- unique(table$K)
  if (!k %in% fitted)
    argError(paste("the fit holds no fit of K = %d (its K are %s): the test of K against",
                   "K + 1 needs the fits of both; fit the curves with corvalane(..., K = )",
                   "including them"), k, compactRange(fitted))
  name <- formOfK(table, k, formRow)
  row <- which(table$K == k & table$form == name)
  if (length(row) != 1L)
    argError("the fit holds no fit of K = %d in the form \"%s\"", k, formName(formRow))
  output <- if (length(fit@formFits)) fit@formFits[[row]] else fit@fits[[as.character(k)]]
  if (is.null(output))
    argError("the fit of K = %d (%s) failed (%s): it cannot be tested", k, name, table$error[row])
  table$chosen <- seq_len(nrow(table)) == row
  newFit(output, K = k, criterion = "user", criteria = table, fits = fit@fits,
         formFits = fit@formFits, data = fit@data, options = fit@options, call = fit@call)
}

lrtObserved <- function(fit, k, formRow) {
  null <- formFitOf(fit, k, formRow)
  alternative <- formFitOf(fit, k + 1L, formRow)
  ll <- c(null@loglikelihood, alternative@loglikelihood)
  list(null = null, logLik = ll, statistic = 2 * (ll[2L] - ll[1L]),
       forms = c(formOfK(fit@criteria, k, formRow), formOfK(fit@criteria, k + 1L, formRow)))
}

# The K fit, without the other fits it carries: what a replicate needs to
# draw curves, and less to send to a worker.
slimFit <- function(fit) {
  fit@fits <- list()
  fit@formFits <- list()
  fit
}

# The fit's options with the user's changes, checked as corvalane() checks
# its own (for the fit's number of curves and coefficients, which the
# replicates keep, and its values of K).
lrtOptions <- function(fit, changes) {
  if (length(changes) && (is.null(names(changes)) || !all(nzchar(names(changes)))))
    argError("the fitting options in '...' must be named")
  formOptions <- intersect(names(changes), c("residual", "subspace", "covariance", "scoring"))
  if (length(formOptions))
    argError(paste("%s cannot change for the replicates: they are fitted in the model forms of",
                   "the fit, and the tests' form is set by 'form'"),
             paste0("'", formOptions, "'", collapse = ", "))
  unknown <- setdiff(names(changes), fitOptionNames)
  if (length(unknown))
    argError("%s %s of corvalane() (the replicates' fits take those of corvalane() but the form)",
             paste0("'", unknown, "'", collapse = ", "),
             if (length(unknown) > 1L) "are not fitting options" else "is not a fitting option")
  given <- fit@options[fitOptionNames]
  names(given) <- fitOptionNames
  given["threads"] <- list(NULL)
  given[names(changes)] <- changes
  K <- unique(fit@criteria$K)
  if (length(given$fixedDimension) > 1L)
    argError(paste("the fit has one fixed dimension per cluster, which the fits of K and K + 1",
                   "clusters cannot share: give fixedDimension = one number for the replicates"))
  options <- checkFitOptions(given, K, nrow(fit@data$coefs), ncol(fit@data$coefs))
  # without threads of the user's, each replicate takes the default where it runs
  if (is.null(given$threads)) options["threads"] <- list(NULL)
  options$K <- K
  options
}

# One L'Ecuyer-CMRG stream per replicate, drawn as the streams of the K of a
# fit are (the caller's generator advances by one draw and keeps its kind).
replicateStreams <- function(count) {
  streams <- kStreams(count)
  attr(streams, "base") <- NULL
  streams
}

# The bootstrap statistics of all replicates, in the order of `tasks`: as
# futures under a parallel plan (each from its stream, by future.seed), else
# one after the other here, each from the same stream.
runReplicates <- function(tasks, seeds, nulls, K, options) {
  reporter <- if (requireNamespace("progressr", quietly = TRUE))
    progressr::progressor(steps = length(tasks)) else function(...) invisible()
  # future.apply forwards the caller's generator after seeded futures: it is
  # put back, so that both ways leave it alike
  callerSeed <- globalSeed()
  on.exit(setGlobalSeed(callerSeed))
  if (parallelPlan()) {
    out <- future.apply::future_lapply(tasks, lrtReplicate, nulls = nulls, K = K,
                                       options = options, reporter = reporter,
                                       future.seed = seeds)
    return(unlist(out))
  }
  vapply(seq_along(tasks), function(i) {
    setGlobalSeed(seeds[[i]])
    lrtReplicate(tasks[[i]], nulls, K, options, reporter)
  }, numeric(1))
}

# One replicate: curves drawn from the K fit, fitted as the fit's curves
# were; the statistic of its fits of K and K + 1 in the tests' form, or NA
# when one failed. The replicate's fits report no progress of their own (the
# replicate is the step) and no warning (those on the fit's curves, which it
# repeats).
lrtReplicate <- function(task, nulls, K, options, reporter) {
  k <- K[task$test]
  null <- nulls[[task$test]]
  curves <- mixtureSampler(null$fit)(nrow(null$fit@tik))
  attr(curves, "cluster") <- NULL
  ll <- withCallingHandlers(
    tryCatch(replicateLogLik(curves, k, options, null$forms), error = function(e) {
      if (isTimeLimit(e)) stop(e)
      c(NA_real_, NA_real_)
    }),
    warning = function(w) invokeRestart("muffleWarning"),
    progression = function(p) invokeRestart("muffleProgression"))
  reporter(sprintf("K = %d against %d, replicate %d", k, k + 1L, task$boot))
  2 * (ll[2L] - ll[1L])
}

# The log-likelihoods of the fits of k and k + 1 clusters in `forms` (their
# names in the criteria) of a fit of the curves with the options and all the
# values of K of the fit tested: its moves between neighbouring K and forms
# improve the fits, and the statistic is the same function of the curves on
# the data and on the replicates.
replicateLogLik <- function(curves, k, options, forms) {
  if (is.null(options$threads)) options$threads <- defaultThreads(nrow(curves$coefs))
  K <- options$K
  options$K <- NULL
  refit <- fitOverK(curves, K, options, "bic", verbose = FALSE, call = quote(bootstrapLRT()))
  table <- refit@criteria
  vapply(1:2, function(j) {
    row <- which(table$K == k + j - 1L & table$form == forms[j])
    if (length(row) == 1L) table$loglikelihood[row] else NA_real_
  }, 0)
}

#' @rdname bootstrapLRT
#' @param x a `corvalaneLRT` object.
#' @param digits significant digits of the statistics.
#' @export
print.corvalaneLRT <- function(x, digits = 4, ...) {
  refuseDots(..., call = "print()", formals = c("x", "digits"))
  cat("Bootstrap likelihood-ratio test of K against K + 1 clusters\n")
  cat(sprintf("Model form: %s; %d bootstrap replicates\n", x$form, x$nboot))
  fitted <- colSums(!is.na(x$boot))
  table <- data.frame(LRTS = signif(x$statistic, digits),
                      "bootstrap p-value" = signif(x$p.value, 3), check.names = FALSE,
                      row.names = names(x$statistic))
  print(table)
  failed <- x$nboot - fitted
  if (any(failed > 0L))
    cat(sprintf("Replicates that failed to fit (left out): %s\n",
                paste(sprintf("%s: %d", names(failed)[failed > 0], failed[failed > 0]),
                      collapse = ", ")))
  invisible(x)
}

#' @rdname bootstrapLRT
#' @param col,border the colours of the histograms' bars and their borders.
#'   The observed statistic is the dashed red line, with its p-value above
#'   the panel.
#' @method plot corvalaneLRT
#' @export
plot.corvalaneLRT <- function(x, K = x$K, col = "grey85", border = "grey40", ...) {
  which <- match(K, x$K)
  if (anyNA(which))
    argError("'K' must be among the values tested (%s)", paste(x$K, collapse = ", "))
  panels <- length(which)
  if (panels > 1L) {
    columns <- ceiling(sqrt(panels))
    old <- graphics::par(mfrow = c(ceiling(panels / columns), columns))
    on.exit(graphics::par(old))
  }
  for (j in which) {
    boot <- x$boot[, j]
    boot <- boot[is.finite(boot)]
    observed <- x$statistic[j]
    range <- range(c(boot, observed), finite = TRUE)
    breaks <- pretty(range, n = max(10L, min(30L, ceiling(length(boot) / 3))))
    graphics::hist(boot, breaks = breaks, col = col, border = border, xlim = range(breaks),
                   main = sprintf("K = %d against %d", x$K[j], x$K[j] + 1L),
                   xlab = "likelihood-ratio statistic",
                   ylab = sprintf("replicates (of %d)", length(boot)), ...)
    graphics::abline(v = observed, col = "firebrick", lwd = 2, lty = 2)
    graphics::mtext(sprintf("observed %.4g, p = %.3g", observed, x$p.value[j]),
                    side = 3, line = 0.3, cex = 0.8, col = "firebrick")
  }
  invisible(x)
}
