# summary() of a CorvalaneFit: the CorvalaneSummary class and its show.

# The parts of a summary; see the summary method.
setClass("CorvalaneSummary", slots = c(
  call = "call", n = "integer", p = "integer", K = "integer",
  criterion = "character", form = "character", loglikelihood = "numeric", aic = "numeric",
  bic = "numeric", icl = "numeric", clusters = "data.frame",
  iterations = "integer", nbIteration = "integer", stopped = "character",
  empty = "logical", criteria = "data.frame"))

#' Summary of a functional clustering
#'
#' @param object a [CorvalaneFit][CorvalaneFit-class].
#' @param ... nothing: an argument not listed here is an error.
#' @return An object of class `CorvalaneSummary`, printed by its `show`
#'   method: the call, the numbers of curves and coefficients, the chosen K
#'   and criterion, the model form of the chosen fit, the log-likelihood and
#'   criteria, a table of the clusters (size, proportion, dimension), the
#'   iterations of the main run and how it stopped, and the criteria of
#'   every K and form. Its slots hold these parts.
#' @examples
#' set.seed(1)
#' fit <- corvalane(berkeleyGrowth$height, K = 1:3, argvals = berkeleyGrowth$age,
#'                  nbasis = 12, nbInit = 5)
#' summary(fit)
#' @aliases CorvalaneSummary-class
#' @export
setMethod("summary", "CorvalaneFit", function(object, ...) {
  refuseDots(..., call = "summary()", formals = "object")
  checkFitSlots(object)
  nbIteration <- as.integer(object@options$nbIteration)
  it <- iterations(object)
  isConverged <- convergedUnder(object, object@options, nrow(object@tik))
  stopped <- if (isConverged) "converged"
             else if (it >= nbIteration) "iteration limit"
             else if (object@empty) "empty cluster"
             else "non-finite log-likelihood"
  methods::new("CorvalaneSummary", call = object@call,
               n = nrow(object@tik), p = ncol(object@data$coefs),
               K = object@K, criterion = object@criterion,
               form = if (length(object@means)) chosenForm(object) else "eigenvector scoring",
               loglikelihood = object@loglikelihood, aic = object@aic,
               bic = object@bic, icl = object@icl,
               clusters = clusterTable(object), iterations = it,
               nbIteration = nbIteration, stopped = stopped,
               empty = object@empty, criteria = object@criteria)
})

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

# "common residual, subspace of 95% of the variance" as "common residual, sub 95%".
shortFormName <- function(form) {
  form <- sub(", whole space$", "", form)
  sub(", subspace of ([0-9.]+%) of the variance$", ", sub \\1", form)
}
