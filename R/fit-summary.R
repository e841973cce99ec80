# summary() of a CorvalaneFit: the CorvalaneSummary class and its show.

# The parts of a summary; see the summary method.
setClass("CorvalaneSummary", slots = c(
  call = "call", n = "integer", p = "integer", K = "integer",
  criterion = "character", form = "character", loglikelihood = "numeric", aic = "numeric",
  bic = "numeric", icl = "numeric", clusters = "data.frame",
  iterations = "integer", nbIteration = "integer", stopped = "character",
  empty = "logical", criteria = "data.frame", parameters = "list"))

#' Summary of a functional clustering
#'
#' @param object a [CorvalaneFit][CorvalaneFit-class].
#' @param parameters if `TRUE`, the summary adds the parameters of the
#'   chosen fit: each cluster's proportion and dimension, the variances along
#'   its kept principal functions and its residual variance, and, when the
#'   clusters share a leading subspace, the variances of the Gaussian common
#'   to all clusters outside it (for curves observed at few points, the noise
#'   variance of their values instead). The variances are those of the
#'   curves' L2 scores, in the squared units of the curves times those of
#'   their argument.
#' @param ... nothing: an argument not listed here is an error.
#' @return An object of class `CorvalaneSummary`, printed by its `show`
#'   method: the call, the numbers of curves and coefficients, the chosen K
#'   and criterion, the model form of the chosen fit, the log-likelihood and
#'   criteria, a table of the clusters (size, proportion, dimension), the
#'   iterations of the main run and how it stopped, and the criteria of
#'   every K and form, the forms by the short names of [criteria()]. Its
#'   slots hold these parts; the slot `parameters` (empty unless `parameters
#'   = TRUE`) is a list with `proportions`, `dimensions`, `variances` (a list
#'   of one vector per cluster), `residual` (one per cluster, `NA` for the
#'   eigenvector scoring), `subspace` (the dimension of the common subspace,
#'   `NA` without one), `outside` (the variances outside it) and `noise`
#'   (the noise variance of a sparse fit, else `NA`).
#' @examples
#' set.seed(1)
#' fit <- corvalane(berkeleyGrowth$height, K = 1:3, argvals = berkeleyGrowth$age,
#'                  nbasis = 12, nbInit = 5)
#' summary(fit)
#' summary(fit, parameters = TRUE)
#' summary(fit, parameters = TRUE)@parameters$variances
#' @aliases CorvalaneSummary-class
#' @export
setMethod("summary", "CorvalaneFit", function(object, parameters = FALSE, ...) {
  refuseDots(..., call = "summary()", formals = c("object", "parameters"))
  parameters <- checkFlag(parameters, "parameters")
  checkFitSlots(object)
  nbIteration <- as.integer(object@options$nbIteration)
  it <- iterations(object)
  stopped <- stoppedBy(object)
  methods::new("CorvalaneSummary", call = object@call,
               n = nrow(object@tik), p = ncol(object@data$coefs),
               K = object@K, criterion = object@criterion,
               form = if (length(object@means)) chosenForm(object) else "eigenvector scoring",
               loglikelihood = object@loglikelihood, aic = object@aic,
               bic = object@bic, icl = object@icl,
               clusters = clusterTable(object), iterations = it,
               nbIteration = nbIteration, stopped = stopped,
               empty = object@empty, criteria = object@criteria,
               parameters = if (parameters) fitParameters(object) else list())
})

# How the main run stopped, as the engine says (stopReason), in the words
# the summary and the plots print.
stoppedBy <- function(fit) {
  reason <- if (methods::.hasSlot(fit, "stopReason")) fit@stopReason else character(0)
  if (length(reason) != 1L) return("non-finite log-likelihood")
  switch(reason, converged = "converged", iterationLimit = "iteration limit",
         emptyCluster = "empty cluster", "non-finite log-likelihood")
}

# The parameters of the chosen fit, in the form summary() prints them.
fitParameters <- function(object) {
  K <- object@K
  d <- as.integer(object@dimensions)
  variances <- lapply(seq_len(K), function(k)
    if (d[k] > 0L && nrow(object@V) >= k) as.numeric(object@V[k, seq_len(d[k])]) else numeric(0))
  residual <- if (length(object@residualVar) == K) as.numeric(object@residualVar)
              else rep(NA_real_, K)
  noise <- if (isSparseFit(object)) object@options$sparse$noiseVar[sparseRow(object)]
           else NA_real_
  list(proportions = as.numeric(object@proportions), dimensions = d,
       variances = variances, residual = residual,
       subspace = if (length(object@subspace)) ncol(object@subspace) else NA_integer_,
       outside = as.numeric(object@outsideVar), noise = as.numeric(noise))
}

# At most `most` numbers of a long vector, then how many are left out.
someNumbers <- function(x, most = 8L) {
  shown <- fourDigits(utils::head(x, most))
  paste(c(shown, if (length(x) > most) sprintf("... (%d in all, the last %s)", length(x),
                                              fourDigits(x[length(x)]))),
        collapse = " ")
}

showParameters <- function(par) {
  K <- length(par$proportions)
  inSubspace <- !is.na(par$subspace)
  cat("\nParameters of the chosen fit (variances of the curves' L2 scores):\n")
  tab <- data.frame(cluster = seq_len(K), proportion = signif(par$proportions, 4),
                    dimension = par$dimensions, residual = signif(par$residual, 4))
  names(tab)[4L] <- if (inSubspace) "residual variance (in the subspace)" else "residual variance"
  if (all(is.na(par$residual))) tab[[4L]] <- NULL
  print(tab, row.names = FALSE)
  most <- max(0L, par$dimensions)
  if (most > 0L) {
    cat("Variances along each cluster's principal functions:\n")
    shown <- matrix(unlist(lapply(par$variances, function(v)
      c(fourDigits(v), rep("", most - length(v))))), K, most, byrow = TRUE,
      dimnames = list(paste("cluster", seq_len(K)), seq_len(most)))
    print(noquote(shown), right = TRUE)
  }
  if (inSubspace)
    cat(strwrap(sprintf(paste("Outside the common subspace of %d dimensions, one Gaussian for",
                              "all clusters, with %s: %s"), par$subspace,
                        if (length(par$outside) == 1L) "one variance for all its dimensions"
                        else sprintf("the variances of its %d principal components",
                                     length(par$outside)),
                        someNumbers(par$outside)), exdent = 2L), sep = "\n")
  if (!is.na(par$noise))
    cat(sprintf("Noise variance of the observed values: %s\n", fourDigits(par$noise)))
}

# Four significant digits, each number on its own ("545.6 0.1026", not
# "545.6000 0.1026").
fourDigits <- function(x) formatC(x, digits = 4L, format = "g")

#' @rdname summary-CorvalaneFit-method
#' @export
setMethod("show", "CorvalaneSummary", function(object) {
  cat("Functional clustering\n\nCall:\n")
  print(object@call)
  cat(sprintf("\n%d curves, %d basis coefficients; K = %d chosen by %s\n",
              object@n, object@p, object@K, criterionLabel(object@criterion)))
  cat(sprintf("Model form: %s\n", object@form))
  cat(sprintf("log-likelihood %.6g   AIC %.6g   BIC %.6g   ICL %.6g\n\n",
              object@loglikelihood, object@aic, object@bic, object@icl))
  tab <- object@clusters
  tab$proportion <- round(tab$proportion, 4)
  print(tab, row.names = FALSE)
  how <- switch(object@stopped,
    "converged" = sprintf("converged after %d iterations", object@iterations),
    "iteration limit" = sprintf("stopped at the iteration limit (%d) without converging",
                                object@nbIteration),
    "empty cluster" = sprintf("stopped after %d iterations: a cluster became empty",
                              object@iterations),
    sprintf("stopped after %d iterations: the log-likelihood is not finite",
            object@iterations))
  cat("\nMain run:", how, "\n")
  if (length(object@parameters)) showParameters(object@parameters)
  cat("\nCriteria of every K and form (larger is better):\n")
  crit <- object@criteria
  failed <- !is.na(crit$error)
  status <- ifelse(failed, "failed",
            ifelse(crit$empty %in% TRUE, "empty cluster",
            ifelse(crit$degenerate %in% TRUE, "degenerate",
            ifelse(crit$converged %in% TRUE, "converged", "not converged"))))
  chosen <- if (is.logical(crit$chosen)) crit$chosen %in% TRUE else crit$K == object@K
  # the chosen fit marked first, the forms shortened: one line per fit
  shown <- data.frame(" " = ifelse(chosen, "*", ""), K = crit$K,
                      form = shortFormName(if (is.null(crit$form)) "" else crit$form),
                      BIC = signif(crit$bic, 6), ICL = signif(crit$icl, 6),
                      dimensions = crit$dimensions, iter = crit$iterations,
                      status = status, check.names = FALSE)
  shown$form <- format(shown$form)
  print(shown, row.names = FALSE)
  if (any(failed)) {
    cat("\nFailed fits:\n")
    cat(paste0(failureLines(crit), "\n"), sep = "")
  }
  odd <- !is.na(crit$problem) & !failed
  if (any(odd)) {
    cat("\nEmpty or degenerate fits:\n")
    cat(sprintf("  K = %d (%s): %s\n", crit$K[odd], crit$form[odd], crit$problem[odd]), sep = "")
  }
  invisible(object)
})

# "common residual, subspace of 95% of the variance" as "common residual, sub
# 95%", and "..., subspace of 3 components" as "..., sub 3": the names of the
# table in the help of criteria().
shortFormName <- function(form) {
  form <- sub(", whole space$", "", form)
  form <- sub(", subspace of ([0-9]+) components$", ", sub \\1", form)
  sub(", subspace of ([0-9.]+%) of the variance$", ", sub \\1", form)
}
