# tidy(), augment() and glance() of a functional clustering, as the broom
# package defines them for models: one row per cluster, per curve and per fit.

#' Tidy summaries of a functional clustering
#'
#' Methods of the generics of the generics package (those broom uses):
#' `tidy()` gives one row per cluster, `augment()` one row per curve and
#' `glance()` one row for the fit.
#'
#' @param x a [CorvalaneFit][CorvalaneFit-class].
#' @param data for `augment()`, `NULL` or a data frame with one row per curve
#'   of the fit (covariates, say) to which the columns are added.
#' @param newdata for `augment()`, new curves in any form [predict()] takes:
#'   their rows instead of the fit's curves.
#' @param ... nothing: an argument not listed here is an error.
#' @return A data frame.
#'
#'   `tidy()`: `cluster`, `size` (curves of largest posterior probability in
#'   it), `proportion`, `dimension` (principal components kept) and
#'   `residual.variance` (projection scoring, else `NA`).
#'
#'   `augment()`: `.curve` (the curve's name or number; without `data`),
#'   `.cluster` (a factor), `.posterior` (the posterior probability of that
#'   cluster) and `.uncertainty` (one minus it).
#'
#'   `glance()`: `K`, `form` (the model form of the projection scoring, else
#'   `NA`), `logLik`, `BIC`, `ICL`, `AIC` (on the scale of [criteria()], where
#'   larger is better, so `BIC` is `-stats::BIC(x)`), `df` (free parameters)
#'   and `nobs` (curves).
#' @examples
#' set.seed(1)
#' fit <- corvalane(berkeleyGrowth, K = 2:3, nbInit = 5)
#' tidy(fit)
#' head(augment(fit))
#' head(augment(fit, data = data.frame(sex = berkeleyGrowth$sex)))
#' glance(fit)
#' @name tidy.CorvalaneFit
#' @importFrom generics tidy augment glance
#' @export
tidy.CorvalaneFit <- function(x, ...) {
  refuseDots(..., call = "tidy()", formals = "x")
  tab <- clusterTable(x)
  tab$residual.variance <- if (length(x@means)) as.numeric(x@residualVar) else NA_real_
  tab
}

#' @rdname tidy.CorvalaneFit
#' @export
augment.CorvalaneFit <- function(x, data = NULL, newdata = NULL, ...) {
  refuseDots(..., call = "augment()", formals = c("x", "data", "newdata"))
  # the labels the engine gave, never recomputed
  if (is.null(newdata)) {
    z <- posterior(x)
    cls <- as.integer(x@cls)
  } else {
    scored <- predict(x, newdata)
    z <- scored$z
    cls <- as.integer(scored$classification)
  }
  top <- z[cbind(seq_along(cls), cls)]
  columns <- data.frame(.cluster = factor(cls, levels = seq_len(x@K)), .posterior = top,
                        .uncertainty = 1 - top)
  if (is.null(data)) {
    curve <- if (is.null(rownames(z))) seq_along(cls) else rownames(z)
    return(data.frame(.curve = curve, columns, stringsAsFactors = FALSE))
  }
  if (!is.data.frame(data) || nrow(data) != length(cls))
    argError("'data' must be a data frame with one row per curve (%d)", length(cls))
  cbind(data, columns)
}

#' @rdname tidy.CorvalaneFit
#' @export
glance.CorvalaneFit <- function(x, ...) {
  refuseDots(..., call = "glance()", formals = "x")
  form <- if (length(x@means)) chosenForm(x) else NA_character_
  data.frame(K = x@K, form = form, logLik = x@loglikelihood, BIC = x@bic, ICL = x@icl,
             AIC = x@aic, df = freeParameters(x), nobs = nrow(x@tik),
             stringsAsFactors = FALSE)
}

#' @importFrom generics tidy
#' @export
generics::tidy

#' @importFrom generics augment
#' @export
generics::augment

#' @importFrom generics glance
#' @export
generics::glance
