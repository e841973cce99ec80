# The criteria table of a corvalane() call (one row per K and model form),
# the form kept for each K and the choice of K from them.

# The name of a model form, as the criteria table and selectK() write it.
formName <- function(form) {
  if (is.null(form) || is.na(form$common)) return("eigenvector scoring")
  sprintf("%s, %s",
          if (isTRUE(form$commonCovariance)) "common covariance"
          else if (form$common) "common residual" else "own residual",
          if (form$share > 1) sprintf("subspace of %d components", as.integer(form$share))
          else if (form$share < 1) sprintf("subspace of %g%% of the variance", 100 * form$share)
          else "whole space")
}

describeForm <- function(form) {
  if (is.null(form) || is.na(form$common)) return("")
  sprintf(" (%s)", formName(form))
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

# The engine's stopping rule for corvalane()'s `tolerance` and `epsilon`: the
# rule per curve is the absolute rule at epsilon times n. Whether a run met
# it is the engine's to say (the fit's `converged` and `stopReason`).
stoppingRule <- function(options, n) {
  tolerance <- if (is.null(options$tolerance)) "absolute" else options$tolerance
  list(epsilon = options$epsilon * if (tolerance == "perCurve") n else 1,
       relative = tolerance == "relative")
}

# Why a fit is degenerate, or NA: the engine's reasons, one per cluster too
# small for its Gaussian (the rules: src/model/rules/Degenerate.h).
degenerateReason <- function(fit) {
  if (length(fit@degenerate) == 0L) return(NA_character_)
  paste(fit@degenerate, collapse = "; ")
}

# One row per fit (a K and a form), in the order of the tasks.
criteriaTable <- function(results) {
  row <- function(r) {
    f <- r$fit
    if (is.null(f))
      return(list(K = r$K, form = formName(r$form), loglikelihood = NA_real_,
                  df = NA_integer_, aic = NA_real_, bic = NA_real_, icl = NA_real_,
                  dimensions = NA_character_, iterations = NA_integer_,
                  converged = NA, empty = NA, degenerate = NA, chosen = FALSE,
                  problem = NA_character_, error = r$error))
    why <- degenerateReason(f)
    list(K = r$K, form = formName(r$form), loglikelihood = f@loglikelihood,
         df = freeParameters(f), aic = f@aic, bic = f@bic, icl = f@icl,
         dimensions = paste(f@dimensions, collapse = " "),
         iterations = iterations(f),
         converged = isTRUE(f@converged),
         empty = f@empty, degenerate = !is.na(why), chosen = FALSE,
         problem = if (f@empty) "a cluster became empty" else why,
         error = NA_character_)
  }
  # One data frame from columns: a data frame per row, bound, costs more
  # than a fit of a few dozen curves.
  rows <- lapply(results, row)
  columns <- lapply(stats::setNames(nm = names(rows[[1L]])), function(name)
    unlist(lapply(rows, `[[`, name), use.names = FALSE))
  data.frame(columns, stringsAsFactors = FALSE)
}

# A fit that succeeded without an empty or degenerate cluster.
cleanFit <- function(table) {
  ok <- is.na(table$error) & !table$empty %in% TRUE
  if (!is.null(table$degenerate)) ok <- ok & !table$degenerate %in% TRUE
  ok
}

# The row kept for each K: the form of largest BIC among its clean fits, else
# among those that succeeded, else its first row (a failed K).
bestRowOfEachK <- function(table) {
  vapply(unique(table$K), function(k) {
    mine <- which(table$K == k)
    candidates <- mine[cleanFit(table)[mine]]
    if (length(candidates) == 0L) candidates <- mine[is.na(table$error[mine])]
    if (length(candidates) == 0L) return(mine[1L])
    bic <- table$bic[candidates]
    bic[is.na(bic)] <- -Inf
    candidates[which.max(bic)]
  }, integer(1))
}

# Row of the best fit: the largest criterion among the fits that succeeded,
# those without an empty or degenerate cluster first; ties go to the first
# row (the smaller K).
chooseFit <- function(table, criterion) {
  ok <- is.na(table$error)
  if (!any(ok)) return(NA_integer_)
  candidates <- which(cleanFit(table))
  if (length(candidates) == 0L) candidates <- which(ok)
  value <- table[[criterion]][candidates]
  value[is.na(value)] <- -Inf
  candidates[which.max(value)]
}

# The choice of a call: among the kept row of each K, the fit of best
# criterion, marked in the table; the fits of every row and of the kept row
# of each K (named by K). No usable fit stops with every failure named.
choiceOfFit <- function(table, results, K, criterion) {
  kept <- bestRowOfEachK(table)
  chosen <- kept[chooseFit(table[kept, , drop = FALSE], criterion)]
  if (is.na(chosen)) stop(allFailed(table), call. = FALSE)
  table$chosen[chosen] <- TRUE
  formFits <- lapply(results, `[[`, "fit")
  fits <- stats::setNames(formFits[kept], as.character(K))
  list(table = table, chosen = chosen, formFits = formFits, fits = fits)
}

# The fit a call returns: its choice, on `data`, said in one line when verbose.
chosenFit <- function(choice, criterion, data, options, call, verbose) {
  table <- choice$table
  chosen <- choice$chosen
  if (verbose)
    message(sprintf("Chose K = %d (%s) by %s", table$K[chosen], table$form[chosen],
                    toupper(criterion)))
  newFit(choice$formFits[[chosen]], K = table$K[chosen], criterion = criterion,
         criteria = table, fits = choice$fits, formFits = choice$formFits, data = data,
         options = options, call = call)
}

# A line per failed K, or per failed form where the forms of a K did not all
# fail for one reason.
failureLines <- function(table) {
  unlist(lapply(unique(table$K), function(k) {
    mine <- which(table$K == k & !is.na(table$error))
    if (length(mine) == 0L) return(character(0))
    errors <- table$error[mine]
    if (length(mine) == sum(table$K == k) && length(unique(errors)) == 1L)
      return(sprintf("  K = %d: %s", k, errors[1L]))
    sprintf("  K = %d (%s): %s", k, table$form[mine], errors)
  }))
}

# One criterion of every fit, one row per K and one column per form, as
# mclust's BIC table; the forms by their short names. Still a matrix to
# as.data.frame() and the like; only printing is its own.
wideCriteria <- function(table, criterion, chosenBy) {
  Ks <- sort(unique(table$K))
  forms <- unique(table$form)
  cell <- cbind(match(table$K, Ks), match(table$form, forms))
  values <- matrix(NA_real_, length(Ks), length(forms),
                   dimnames = list(K = Ks, form = shortFormName(forms)))
  values[cell] <- table[[criterion]]
  flagged <- matrix(FALSE, length(Ks), length(forms), dimnames = dimnames(values))
  flagged[cell] <- is.na(table$error) & !cleanFit(table)
  chosen <- which(table$chosen %in% TRUE)
  structure(values, criterion = criterion,
            chosen = if (length(chosen) == 1L)
                       list(K = table$K[chosen], form = shortFormName(table$form[chosen]),
                            by = chosenBy),
            flagged = flagged, class = c("corvalaneCriteriaTable", "matrix", "array"))
}

#' @export
print.corvalaneCriteriaTable <- function(x, digits = getOption("digits"), ...) {
  criterion <- attr(x, "criterion")
  cat(sprintf("%s of every K and model form (larger is better):\n", criterionTitle(criterion)))
  values <- unclass(x)
  flagged <- attr(x, "flagged")
  attributes(values) <- attributes(x)[c("dim", "dimnames")]
  print(values, digits = digits, ...)
  ok <- is.finite(values) & !flagged
  if (any(ok)) {
    top <- order(values[ok], decreasing = TRUE)[seq_len(min(3L, sum(ok)))]
    where <- which(ok, arr.ind = TRUE)[top, , drop = FALSE]
    # one line per fit: the long form names of a named vector wrap it
    labels <- sprintf("K = %s, %s", rownames(values)[where[, 1L]], colnames(values)[where[, 2L]])
    cat(sprintf("\nTop %d fits by %s:\n", length(top), toupper(criterion)))
    cat(sprintf("  %s  %s\n", format(labels), format(values[ok][top], digits = digits)), sep = "")
  }
  chosen <- attr(x, "chosen")
  if (length(chosen))
    cat(sprintf("Chosen fit (by %s): K = %d, %s\n", chosen$by, chosen$K, chosen$form))
  if (any(flagged)) {
    where <- which(flagged, arr.ind = TRUE)
    cat(strwrap(paste("With an empty or degenerate cluster (kept only when no other fit succeeds):",
                      paste0("K = ", rownames(values)[where[, 1L]], " ", colnames(values)[where[, 2L]],
                             collapse = "; ")), exdent = 2L), sep = "\n")
  }
  invisible(x)
}

criterionTitle <- function(criterion) {
  switch(criterion,
         bic = "Bayesian information criterion (BIC)",
         icl = "Integrated completed likelihood (ICL)",
         aic = "Akaike information criterion (AIC)")
}
