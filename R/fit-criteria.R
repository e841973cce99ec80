# The criteria table of a corvalane() call and the choice of K from it.

# Of the fits of every form of a K, the one of largest BIC; the K fails only
# when every form does, with the first form's error.
bestFormOfEachK <- function(results, K) {
  lapply(K, function(k) {
    mine <- Filter(function(r) r$K == k, results)
    ok <- Filter(function(r) !is.null(r$fit), mine)
    seconds <- sum(vapply(mine, function(r) r$seconds, numeric(1)))
    kept <- if (length(ok) == 0L) mine[[1L]] else {
      bic <- vapply(ok, function(r) r$fit@bic, numeric(1))
      bic[is.na(bic)] <- -Inf
      ok[[which.max(bic)]]
    }
    kept$seconds <- seconds
    kept
  })
}

describeForm <- function(form) {
  if (is.null(form) || is.na(form$common)) return("")
  sprintf(" (%s residual, %s)", if (form$common) "common" else "own",
          if (form$share < 1) sprintf("subspace of %g%% of the variance", 100 * form$share)
          else "whole space")
}

fitLine <- function(r) {
  if (is.null(r$fit))
    return(sprintf("K = %d%s: failed: %s", r$K, describeForm(r$form), r$error))
  f <- r$fit
  sprintf("K = %d%s: log-likelihood %.4g, BIC %.4g, ICL %.4g, dimensions %s%s (%.2f s)",
          r$K, describeForm(r$form), f@loglikelihood, f@bic, f@icl, paste(f@dimensions, collapse = " "),
          if (f@empty) ", empty cluster" else "", r$seconds)
}

iterations <- function(fit) length(fit@loglikTotal) - 1L

converged <- function(fit, epsilon) {
  path <- fit@loglikTotal
  m <- length(path)
  m >= 2L && isTRUE(abs(path[m] - path[m - 1L]) <= epsilon)
}

criteriaTable <- function(results, epsilon) {
  row <- function(r) {
    f <- r$fit
    if (is.null(f))
      return(data.frame(K = r$K, loglikelihood = NA_real_, df = NA_integer_,
                        aic = NA_real_, bic = NA_real_, icl = NA_real_,
                        dimensions = NA_character_,
                        iterations = NA_integer_, converged = NA, empty = NA,
                        error = r$error, stringsAsFactors = FALSE))
    data.frame(K = r$K, loglikelihood = f@loglikelihood, df = freeParameters(f),
               aic = f@aic, bic = f@bic, icl = f@icl,
               dimensions = paste(f@dimensions, collapse = " "),
               iterations = iterations(f), converged = converged(f, epsilon),
               empty = f@empty, error = NA_character_, stringsAsFactors = FALSE)
  }
  table <- do.call(rbind, lapply(results, row))
  # the form kept for each K (projection scoring)
  form <- vapply(results, function(r) {
    if (is.null(r$fit) || is.null(r$form) || is.na(r$form$common)) return(NA_character_)
    sub(")$", "", sub("^ \\(", "", describeForm(r$form)))
  }, character(1))
  if (!all(is.na(form))) table$form <- form
  rownames(table) <- NULL
  table
}

# Row of the best fit: the largest criterion among the fits that succeeded,
# those without an empty cluster first; ties go to the smaller K.
chooseFit <- function(table, criterion) {
  ok <- is.na(table$error)
  if (!any(ok)) return(NA_integer_)
  candidates <- which(ok & !table$empty)
  if (length(candidates) == 0L) candidates <- which(ok)
  value <- table[[criterion]][candidates]
  value[is.na(value)] <- -Inf
  candidates[which.max(value)]
}
