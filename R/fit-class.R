# The result of corvalane(): class, validity, accessors and show.

setOldClass("corvalaneData")

#' Result of a functional clustering
#'
#' [corvalane()] returns an object of class `CorvalaneFit`. Its slots from
#' `loglikelihood` to `outsideHarmonics` are the results of the chosen fit; the
#' other slots describe how it was obtained and keep the fits of every K.
#'
#' @slot loglikelihood log-likelihood of the fit.
#' @slot loglikTotal log-likelihood after each iteration of the main run
#'   (the first entry, before any iteration, is `-Inf`). The fit returned is
#'   the state of largest log-likelihood along this path, or of largest BIC
#'   when the dimensions are chosen by a penalised likelihood (the default).
#' @slot aic,bic,icl model-selection criteria, larger is better.
#' @slot cls cluster of each curve (1 to K), by maximum posterior
#'   probability; see [clusters()].
#' @slot proportions 1 x K matrix of mixing proportions.
#' @slot dimensions number of principal components kept by each cluster.
#' @slot dimTotal K-row matrix, the dimensions after each iteration of the
#'   main run (one column per entry of `loglikTotal`).
#' @slot tik n x K matrix of posterior probabilities; see [posterior()].
#' @slot V K-row matrix, the variances of the curves' scores on each
#'   cluster's principal components (zero beyond the kept dimension).
#' @slot empty `TRUE` when a cluster of the fit holds no curve (or has
#'   collapsed onto too few curves to have a variance).
#' @slot means K x p matrix, the cluster means as basis coefficients
#'   (projection scoring; empty otherwise).
#' @slot harmonics list of K matrices p x d_k: each cluster's principal
#'   functions as basis coefficients, with unit L2 norm (projection scoring).
#' @slot residualVar the K residual variances outside each cluster's
#'   principal subspace (projection scoring).
#' @slot priorProportions 1 x K mixing proportions with which `tik` was
#'   computed (projection scoring); [predict()] uses them.
#' @slot subspace,subspaceCentre,outsideVar,outsideHarmonics when the
#'   clusters share a leading subspace: its orthonormal functions (p x q
#'   basis coefficients), the mean curve, and outside the subspace the
#'   variances of the curves' principal components there with their
#'   functions (p x (p' - q) basis coefficients), or one variance for all
#'   its dimensions and no functions when some component there has no
#'   variance (all empty without a common subspace).
#' @slot nbParameters the number of free parameters of the chosen fit, the
#'   df of [logLik()] and of the criteria.
#' @slot rank the dimension of the function space the curves span (the rank
#'   of the Gram matrix), which the densities count.
#' @slot converged,stopReason,stoppingRule how the main run stopped, as the
#'   engine reports it: whether by its stopping rule, why (`"converged"`,
#'   `"notFinite"`, `"iterationLimit"`, `"emptyCluster"`) and the rule
#'   (`"absolute"` or `"relative"`).
#' @slot degenerate,degenerateClusters the engine's reason for each cluster
#'   too small for its Gaussian, named by its rule (see [criteria()]), and
#'   those clusters; empty for none.
#' @slot uncertainty for every curve, one minus its largest posterior
#'   probability.
#' @slot K the chosen number of clusters.
#' @slot criterion the criterion that chose it.
#' @slot criteria data frame with one row per value of K and model form
#'   fitted; see [criteria()] for its columns.
#' @slot fits list of the raw fits by K, the form kept for each K (`NULL`
#'   for a failed one); see [selectK()] to make one of them the chosen fit.
#'   A raw fit of the projection scoring keeps its parameters, its labels
#'   `cls` and the total posterior weight of each cluster
#'   (`clusterWeights`), not its posteriors (its `tik` has no rows):
#'   [posterior()] with `K`, [selectK()] and the other methods compute them
#'   again from the parameters, by the E-step that [predict()] runs, on the
#'   fit's own curves. Fits of the eigenvector scoring keep them. A fit saved
#'   by an earlier version, whose raw fits all hold their posteriors, gives
#'   those.
#' @slot formFits list of the raw fits of every K and form, one per row of
#'   `criteria` (`NULL` for a failed one), kept as in `fits`.
#' @slot data the curves, as made by [corvalaneData()], with their basis.
#' @slot inputSpace the space the curves were given in, which [predict()]
#'   brings new curves into: `basisProd`, the Gram matrix; `argvals`, the
#'   sampling points of values smoothed here (else `NULL`); and `variables`,
#'   one element per functional variable with its `name`, `columns`,
#'   `weight` in the inner product, `basis` (`NULL` for bare coefficients),
#'   the basis described by `type`, `rangeval`, `nbasis`, `dropind` and, for
#'   B-splines, `norder` and `knots` (other fda bases: `params`), and
#'   `smoothing`: how values were turned
#'   into coefficients (`"least squares on each curve's observed points"`, or
#'   `NA` for curves given in a basis).
#' @slot version the version of Corvalane that made the fit.
#' @slot options the fitting options used (`thd`, `epsilon`, `nbInit`, ...);
#'   for curves observed at few points also `model = "sparse"` and `sparse`:
#'   the observed points and values of every curve, and per row of the
#'   criteria the noise variance and the curves' conditional-mean
#'   coefficients (see the section Sparse curves of [corvalane()]).
#' @slot call the call of [corvalane()].
#'
#' @section Methods:
#' * `show(object)` or printing: a short description.
#' * `summary(object)`: log-likelihood, criteria, clusters with sizes,
#'   proportions and dimensions, iterations and convergence, and the
#'   criteria of every K.
#' * `plot(x, type)`: see [plot,CorvalaneFit,missing-method].
#' * [clusters()], [posterior()], [criteria()], [selectK()], [predict()].
#' * `tidy()`, `augment()` and `glance()` (the generics of broom): see
#'   [tidy.CorvalaneFit()].
#' * `logLik()`, `AIC()`, `BIC()`, `nobs()`, `fitted()` and `as.data.frame()`:
#'   see [logLik.CorvalaneFit()].
#' @examples
#' set.seed(1)
#' fit <- corvalane(berkeleyGrowth$height, K = 2, argvals = berkeleyGrowth$age,
#'                  nbasis = 12, nbInit = 5)
#' fit@bic
#' fit@dimensions
#' head(posterior(fit))
#' @name CorvalaneFit-class
#' @aliases CorvalaneFit
#' @exportClass CorvalaneFit
setClass("CorvalaneFit", slots = c(
  resultSlotClasses, uncertainty = "numeric", K = "integer", criterion = "character",
  criteria = "data.frame", fits = "list", formFits = "list", data = "corvalaneData",
  inputSpace = "list", version = "character", options = "list", call = "call"))

resultSlots <- names(resultSlotClasses)

# What every result holds together: a posterior row and a label per curve,
# per cluster a column of posteriors, a proportion and a dimension, and the
# chosen K among the fitted ones; and parameters that give every curve a
# density: positive variances, proportions, finite means, a Gram matrix.
setValidity("CorvalaneFit", function(object) {
  K <- object@K
  if (length(K) != 1L || is.na(K) || K < 1L) return("'K' must be one whole number of at least 1")
  problems <- c(structureProblems(object), parameterProblems(object))
  if (length(problems)) problems else TRUE
})

structureProblems <- function(object) {
  K <- object@K
  n <- nrow(object@tik)
  dims <- function(x) paste(dim(x), collapse = " x ")
  c(
    if (ncol(object@tik) != K)
      sprintf("'tik' must have K = %d columns, not %d", K, ncol(object@tik)),
    if (is.list(object@data) && is.matrix(object@data$coefs) && nrow(object@data$coefs) != n)
      sprintf("'tik' must have a row per curve (%d), not %d", nrow(object@data$coefs), n),
    if (!all(is.finite(object@tik)))
      "'tik' must hold finite posterior probabilities",
    if (length(object@cls) != n)
      sprintf("'cls' must have a label per curve (%d), not %d", n, length(object@cls)),
    if (!all(object@cls %in% seq_len(K)))
      sprintf("'cls' must hold cluster labels from 1 to K = %d", K),
    if (!identical(dim(object@proportions), c(1L, K)))
      sprintf("'proportions' must be 1 x %d, not %s", K, dims(object@proportions)),
    proportionProblems(object@proportions, "proportions"),
    if (length(object@dimensions) != K)
      sprintf("'dimensions' must have one entry per cluster (%d), not %d", K,
              length(object@dimensions))
    else if (!isWhole(object@dimensions) || any(object@dimensions < 0))
      "'dimensions' must be whole numbers of at least 0",
    if (!K %in% object@criteria$K)
      sprintf("'criteria' must have a row for the fitted K = %d", K),
    gramProblems(object@data),
    rankProblems(object),
    if (!is.null(object@options$threads) &&
        !(isWhole(object@options$threads) && length(object@options$threads) == 1L &&
          object@options$threads >= 1))
      "'options$threads' must be NULL or one whole number of at least 1")
}

# The rank, an optional slot (empty in a fit that did not record it).
rankProblems <- function(object) {
  rank <- if (methods::.hasSlot(object, "rank")) object@rank
  p <- if (is.matrix(object@data$coefs)) ncol(object@data$coefs) else NA
  if (length(rank) && (length(rank) != 1L || !isWhole(rank) || !(rank >= 1 && rank <= p)))
    sprintf("'rank' must be empty or one whole number from 1 to %d", p)
}

# Mixing proportions: a sum other than 1 would shift every log-density by
# its log (1e-6 is far beyond the rounding of a mean of posteriors).
proportionProblems <- function(x, name) {
  if (length(x) == 0L) return(NULL)
  if (!all(is.finite(x)) || any(x < 0) || !(sum(x) > 0))
    sprintf("'%s' must be finite, non-negative and not all 0", name)
  else if (abs(sum(x) - 1) > 1e-6)
    sprintf("'%s' must sum to 1, not %.7g", name, sum(x))
}

gramProblems <- function(data) {
  W <- data$basisProd
  p <- if (is.matrix(data$coefs)) ncol(data$coefs) else NA
  if (!is.matrix(W) || !identical(dim(W), c(p, p)) || !all(is.finite(W)) ||
      !(max(abs(W)) > 0))
    sprintf("'data$basisProd' must be a finite, non-zero %d x %d Gram matrix", p, p)
}

# The parameters of the projection scoring (absent for the eigenvector one).
parameterProblems <- function(object) {
  if (length(object@means) == 0L) return(NULL)
  K <- object@K
  p <- ncol(object@data$coefs)
  d <- as.integer(object@dimensions)
  # dimensions that are no counts are reported by structureProblems()
  if (length(d) != K || anyNA(d) || any(d < 0L)) return(NULL)
  W <- object@data$basisProd
  r <- if (length(object@subspace)) ncol(object@subspace) else gramEigen(W, only.values = TRUE)$rank
  kept <- function(k) if (nrow(object@V) >= k && d[k] <= ncol(object@V)) object@V[k, seq_len(d[k])] else NA
  c(
    if (!identical(dim(object@means), c(K, p)) || !all(is.finite(object@means)))
      sprintf("'means' must be a finite %d x %d matrix", K, p),
    if (!identical(dim(object@priorProportions), c(1L, K)))
      sprintf("'priorProportions' must be 1 x %d", K),
    proportionProblems(object@priorProportions, "priorProportions"),
    if (length(object@harmonics) != K ||
        !all(vapply(seq_len(K), function(k) {
          h <- object@harmonics[[k]]
          is.matrix(h) && nrow(h) == p && ncol(h) >= d[k] && all(is.finite(h))
        }, NA)))
      sprintf("'harmonics' must hold, per cluster, a finite %d-row matrix of its principal functions", p),
    if (!all(vapply(seq_len(K), function(k) { v <- kept(k); all(!is.na(v) & v >= 0) }, NA)))
      "'V' must hold the variances (not negative, not NA) of every cluster's kept components",
    if (length(object@residualVar) != K ||
        !all(!is.na(object@residualVar[d < r]) & object@residualVar[d < r] >= 0))
      "'residualVar' must hold a residual variance (not negative, not NA) per cluster",
    if (length(object@subspace) &&
        (!all(is.finite(object@subspace)) || nrow(object@subspace) != p ||
         length(object@subspaceCentre) != p || !all(is.finite(object@subspaceCentre)) ||
         !outsideValid(object, p)))
      "the common subspace must have finite functions and centre and variances outside it")
}

# Positive variances outside a common subspace: one per principal function
# there, or a single one with none.
outsideValid <- function(object, p) {
  v <- object@outsideVar
  H <- object@outsideHarmonics
  functions <- length(H) == 0L || (nrow(H) == p && ncol(H) == length(v) && all(is.finite(H)))
  length(v) >= 1L && all(!is.na(v) & v >= 0) && functions && (length(H) > 0L || length(v) == 1L)
}

# The slots an older version of Corvalane did not write: such a fit stops
# with what to do, not with R's "no slot of name".
fitVersionNeeded <- "0.1.1"

# Slots a fit may lack and still be used, with the value it stands for: what
# reads them has a fallback (the parameter count from the AIC, the rank from
# the Gram matrix), and a fit without outside functions has one variance for
# every dimension outside its common subspace.
optionalFitSlots <- list(nbParameters = numeric(0), rank = numeric(0),
                         outsideHarmonics = matrix(0, 0, 0), converged = NA,
                         stopReason = character(0), stoppingRule = character(0),
                         degenerate = character(0), degenerateClusters = integer(0))

checkFitSlots <- function(object) {
  missing <- Filter(function(s) !methods::.hasSlot(object, s),
                    setdiff(methods::slotNames("CorvalaneFit"), names(optionalFitSlots)))
  if (length(missing))
    argError(paste("this fit was made by an older version of Corvalane: it has no slot%s",
                   "%s; it needs a fit made by Corvalane %s or later, so fit the curves",
                   "again with corvalane()"), if (length(missing) > 1L) "s" else "",
             paste(missing, collapse = ", "), fitVersionNeeded)
  invisible(object)
}

# A fit predict() and plot() can trust: every slot there, and valid;
# returned with the optional slots it lacked, empty.
checkFitObject <- function(object) {
  checkFitSlots(object)
  for (s in names(optionalFitSlots))
    if (!methods::.hasSlot(object, s)) attr(object, s) <- optionalFitSlots[[s]]
  valid <- tryCatch(methods::validObject(object), error = conditionMessage)
  if (is.character(valid))
    argError("the fit is damaged (changed by hand, or not made by corvalane()): %s",
             gsub("invalid class .CorvalaneFit. object: ", "", valid))
  invisible(object)
}

# The input space of the curves, from their representation.
inputSpace <- function(data) {
  smoothed <- !is.null(data$argvals) ||
    all(vapply(data$blocks, function(b) inherits(b$basis, "corvalaneBasis"), NA))
  variables <- lapply(data$blocks, function(b) {
    c(list(name = b$name, columns = b$columns, weight = b$weight, basis = b$basis),
      basisDescriptor(b$basis),
      list(smoothing = if (inherits(b$basis, "corvalaneBasis") && smoothed)
                         "least squares on each curve's observed points" else NA_character_))
  })
  list(basisProd = data$basisProd, argvals = data$argvals, variables = variables)
}

# The chosen fit's results from `output`, with how they were obtained; checked
# once all slots are filled in (new() with slots would check a half-made fit).
newFit <- function(output, K, criterion, criteria, fits, data, options, call,
                   formFits = list()) {
  fit <- methods::new("CorvalaneFit")
  # a raw fit saved by an earlier version may lack the optional slots
  for (s in resultSlots)
    methods::slot(fit, s) <- if (methods::.hasSlot(output, s)) methods::slot(output, s)
                             else optionalFitSlots[[s]]
  fit@K <- as.integer(K)
  fit@criterion <- criterion
  fit@criteria <- criteria
  fit@fits <- fits
  fit@formFits <- formFits
  fit@data <- data
  # a fit kept without its posteriors (see withoutPosteriors()) has them again
  if (!nrow(fit@tik)) fit@tik <- posteriorsOf(output, data, options)
  fit@uncertainty <- 1 - rowMax(fit@tik)
  fit@inputSpace <- inputSpace(data)
  fit@version <- as.character(getNamespaceVersion(asNamespace("Corvalane")))
  fit@options <- options
  fit@call <- call
  methods::validObject(fit)
  fit
}

#' Cluster labels of the curves
#'
#' @param object a [CorvalaneFit][CorvalaneFit-class].
#' @param K `NULL` for the chosen fit, or one of the values of K fitted: the
#'   labels or posteriors of that K's fit (see [selectK()]).
#' @param ... nothing: an argument not listed here is an error.
#' @return `clusters()`: an integer vector, the cluster (1 to K) of largest
#'   posterior probability of every curve, named by the curves when they have
#'   names.
#' @examples
#' set.seed(1)
#' fit <- corvalane(berkeleyGrowth$height, K = 2, argvals = berkeleyGrowth$age,
#'                  nbasis = 12, nbInit = 5)
#' table(clusters(fit), berkeleyGrowth$sex)
#' round(head(posterior(fit)), 3)
#' fit3 <- corvalane(berkeleyGrowth, K = 2:3, nbInit = 5)
#' table(clusters(fit3, K = 3))
#' @export
setGeneric("clusters", function(object, ...) standardGeneric("clusters"))

#' @rdname clusters
setMethod("clusters", "CorvalaneFit", function(object, K = NULL, ...) {
  refuseDots(..., call = "clusters()", formals = c("object", "K"))
  object <- fitOfK(object, K)
  labels <- as.integer(object@cls)
  names(labels) <- rownames(object@data$coefs)
  labels
})

#' @rdname clusters
#' @return `posterior()`: the n x K matrix of posterior probabilities, one row
#'   per curve, one column per cluster.
#' @export
setGeneric("posterior", function(object, ...) standardGeneric("posterior"))

#' @rdname clusters
setMethod("posterior", "CorvalaneFit", function(object, K = NULL, ...) {
  refuseDots(..., call = "posterior()", formals = c("object", "K"))
  object <- fitOfK(object, K)
  tik <- object@tik
  dimnames(tik) <- list(rownames(object@data$coefs), seq_len(ncol(tik)))
  tik
})

#' Criteria of the fits of every K and model form
#'
#' [corvalane()] fits every value of K in every model form asked for (see its
#' arguments `residual`, `subspace` and `covariance`) and keeps them all, as
#' mclust's BIC table does. For each K the form of largest BIC among the fits
#' without an empty or degenerate cluster is kept; among the kept fits the
#' criterion chooses K.
#'
#' @param object a [CorvalaneFit][CorvalaneFit-class].
#' @param wide if `TRUE`, one criterion as a table of one row per K and one
#'   column per model form, as mclust prints its BIC table (see Value).
#' @param criterion with `wide = TRUE`, the criterion of the table: `"bic"`,
#'   `"icl"` or `"aic"`, in any case; by default the one that chose the fit
#'   (BIC after [selectK()]).
#' @param ... nothing: an argument not listed here is an error.
#' @return With `wide = TRUE`, a numeric matrix of class
#'   `corvalaneCriteriaTable` (and `matrix`), with one row per K (named by it) and one
#'   column per model form (named by its short name, see Model forms), `NA`
#'   where a fit failed; its attributes `criterion`, `chosen` (the K and form
#'   of the chosen fit, and what chose it) and `flagged` (a logical matrix, `TRUE` for the fits
#'   with an empty or degenerate cluster). It prints with the three best
#'   fits without an empty or degenerate cluster.
#'
#'   Otherwise a data frame with one row per value of K and model form, sorted by
#'   K, with the columns
#'   * `K`: the number of clusters.
#'   * `form`: the model form, as [selectK()] takes it: `"own residual"` (a
#'     residual variance per cluster), `"common residual"` (one for all
#'     clusters) or `"common covariance"` (the clusters share their
#'     directions, variances and residual and differ in their means), then
#'     `"whole space"` or `"subspace of 95% of the variance"` (the clusters
#'     differ only in that leading principal subspace of all curves);
#'     `"eigenvector scoring"` for that scoring.
#'   * `loglikelihood`: the log-likelihood of the fit.
#'   * `df`: the number of free parameters that the criteria count.
#'   * `aic`, `bic`, `icl`: the criteria, larger is better.
#'   * `dimensions`: the clusters' dimensions, as text.
#'   * `iterations`: the iterations of the main run.
#'   * `converged`: whether the main run met the stopping rule (rather than
#'     the iteration limit), as the engine reports it.
#'   * `empty`: whether a cluster became empty.
#'   * `degenerate`: whether the engine flags a cluster whose total posterior
#'     weight is below its dimension + 2 (below 2 with a common covariance):
#'     fewer curves than its parameters need, so that its likelihood grows
#'     without bound as it shrinks. Such fits, like those with an empty
#'     cluster, are kept or chosen only when no other fit succeeded.
#'   * `chosen`: `TRUE` on the row of the fit that the criterion chose.
#'   * `problem`: why a fit is empty or degenerate (which cluster, its
#'     weight and what it needs), else `NA`.
#'   * `error`: why the fit failed, else `NA`.
#' @section Model forms:
#' The column `form` names each model form in full; the summary, the wide
#' table and the legend of `plot(fit, "criteria")` shorten it:
#'
#' | form                                               | short name                 |
#' |----------------------------------------------------|----------------------------|
#' | `own residual, whole space`                        | `own residual`             |
#' | `common residual, whole space`                     | `common residual`          |
#' | `common covariance, whole space`                   | `common covariance`        |
#' | `own residual, subspace of 95% of the variance`    | `own residual, sub 95%`    |
#' | `common residual, subspace of 95% of the variance` | `common residual, sub 95%` |
#' | `common covariance, subspace of 95% of the variance` | `common covariance, sub 95%` |
#' | `own residual, subspace of 3 components`           | `own residual, sub 3`      |
#' | `eigenvector scoring`                              | `eigenvector scoring`      |
#' | `sparse, dimension 2`                              | `sparse, dimension 2`      |
#'
#' The share of the variance (95 % by default) and the number of components
#' (3 here) are those of the argument `subspace` of [corvalane()]; the
#' residual forms come from `residual`, the common covariance from
#' `covariance`. [selectK()] takes either name, or a beginning of the long
#' one.
#' @examples
#' set.seed(1)
#' fit <- corvalane(berkeleyGrowth$height, K = 1:3, argvals = berkeleyGrowth$age,
#'                  nbasis = 12, nbInit = 5)
#' criteria(fit)
#' criteria(fit)[criteria(fit)$chosen, ]
#' criteria(fit, wide = TRUE)
#' criteria(fit, wide = TRUE, criterion = "icl")
#' @export
setGeneric("criteria", function(object, ...) standardGeneric("criteria"))

#' @rdname criteria
setMethod("criteria", "CorvalaneFit", function(object, wide = FALSE, criterion = NULL, ...) {
  refuseDots(..., call = "criteria()", formals = c("object", "wide", "criterion"))
  wide <- checkFlag(wide, "wide")
  if (!wide) {
    if (!is.null(criterion))
      argError("'criterion' chooses the criterion of criteria(wide = TRUE); leave it out, or set wide = TRUE")
    return(object@criteria)
  }
  if (is.null(criterion))
    criterion <- if (object@criterion %in% c("bic", "icl", "aic")) object@criterion else "bic"
  if (is.character(criterion)) criterion <- tolower(criterion)
  wideCriteria(object@criteria, checkChoice(criterion, c("bic", "icl", "aic"), "criterion"),
               chosenBy = criterionLabel(object@criterion))
})

#' Make the fit of another K or form the chosen one
#'
#' [corvalane()] keeps the fits of all values of K and model forms.
#' `selectK()` returns the result with the fit of `K` (and `form`) in place
#' of the one the criterion chose, without fitting again, for example to look
#' at a K that a criterion other than the one used prefers.
#'
#' @param object a [CorvalaneFit][CorvalaneFit-class].
#' @param K one of the values of K that were fitted successfully.
#' @param form `NULL` for the form kept for `K` (the one of largest BIC among
#'   its fits without an empty or degenerate cluster), or one of the forms of
#'   the column `form` of [criteria()], or its short name (see the section
#'   Model forms of [criteria()]); an unambiguous beginning of the form is
#'   enough (`"common residual, sub"`).
#' @param ... nothing: an argument not listed here is an error.
#' @return A [CorvalaneFit][CorvalaneFit-class] whose results are those of
#'   the fit with `K` clusters (in that form); its `criterion` slot becomes
#'   `"user"`, and the column `chosen` of its criteria marks that fit.
#' @examples
#' set.seed(1)
#' fit <- corvalane(berkeleyGrowth$height, K = 1:3, argvals = berkeleyGrowth$age,
#'                  nbasis = 12, nbInit = 5)
#' fit3 <- selectK(fit, 3)
#' fit3@K
#' fit2 <- selectK(fit, 2, form = "common residual")
#' criteria(fit2)[criteria(fit2)$chosen, ]
#' @export
setGeneric("selectK", function(object, K, ...) standardGeneric("selectK"))

#' @rdname selectK
setMethod("selectK", "CorvalaneFit", function(object, K, form = NULL, ...) {
  refuseDots(..., call = "selectK()", formals = c("object", "K", "form"))
  checkFitSlots(object)
  table <- object@criteria
  fitted <- unique(table$K)
  K <- checkInteger(K, "K", 1L)
  if (!K %in% fitted)
    argError("'K' must be one of the values fitted (%s), not %d",
             paste(fitted, collapse = ", "), K)
  row <- selectedRow(table, K, form)
  output <- if (length(object@formFits)) object@formFits[[row]]
            else object@fits[[as.character(K)]]
  if (is.null(output))
    argError("the fit with K = %d%s failed: %s", K,
             if (is.null(form)) "" else sprintf(" (%s)", table$form[row]), table$error[row])
  table$chosen <- seq_len(nrow(table)) == row
  newFit(output, K = K, criterion = "user", criteria = table,
         fits = object@fits, formFits = object@formFits, data = object@data,
         options = object@options, call = object@call)
})

# The fit of K among those of a result (the chosen one for NULL).
fitOfK <- function(object, K) {
  if (is.null(K) || identical(as.numeric(K), as.numeric(object@K))) return(object)
  selectK(object, K)
}

# The check that chkDots() makes, as an error: an argument given to a method
# that has no use for it is a mistake (a misspelt name, most often), never
# something to ignore. The message names the closest argument there is.
refuseDots <- function(..., call, formals) {
  dots <- list(...)
  if (length(dots) == 0L) return(invisible())
  given <- names(dots)
  if (is.null(given)) given <- rep("", length(dots))
  shown <- ifelse(nzchar(given), sprintf("'%s'", given), "an unnamed argument")
  plain <- function(x) tolower(gsub("[._]", "", x))
  hint <- vapply(given, function(g) {
    if (!nzchar(g)) return("")
    distance <- utils::adist(plain(g), plain(formals))[1L, ]
    if (min(distance) > max(1L, nchar(g) %/% 3L)) return("")
    sprintf(" (did you mean '%s'?)", formals[which.min(distance)])
  }, "")
  argError("%s does not use %s: unknown argument%s; its arguments are %s",
           call, paste0(shown, hint, collapse = ", "), if (length(dots) > 1L) "s" else "",
           paste(formals, collapse = ", "))
}

# The criteria row of K in `form` (NULL: the form kept for K).
selectedRow <- function(table, K, form) {
  mine <- which(table$K == K)
  if (is.null(form)) {
    kept <- bestRowOfEachK(table)
    return(kept[table$K[kept] == K])
  }
  forms <- table$form[mine]
  if (!is.character(form) || length(form) != 1L || is.na(form))
    argError("'form' must be one of the forms fitted for K = %d: %s", K,
             paste0("\"", forms, "\"", collapse = ", "))
  hit <- if (form %in% forms) match(form, forms)
         else if (form %in% shortFormName(forms)) match(form, shortFormName(forms))
         else pmatch(form, forms)
  if (is.na(hit))
    argError("'form' must be one of the forms fitted for K = %d (or an unambiguous beginning): %s",
             K, paste0("\"", forms, "\"", collapse = ", "))
  mine[hit]
}

clusterTable <- function(object) {
  K <- object@K
  sizes <- tabulate(as.integer(object@cls), nbins = K)
  data.frame(cluster = seq_len(K), size = sizes,
             proportion = as.vector(object@proportions),
             dimension = as.integer(object@dimensions))
}

criterionLabel <- function(criterion) {
  if (criterion == "user") "selectK()" else toupper(criterion)
}

#' @rdname CorvalaneFit-class
#' @param object a `CorvalaneFit`.
#' @importFrom methods show
#' @export
setMethod("show", "CorvalaneFit", function(object) {
  checkFitSlots(object)
  fitted <- unique(object@criteria$K)
  cat(sprintf("Functional clustering of %d curves (%d basis coefficients)\n",
              nrow(object@tik), ncol(object@data$coefs)))
  cat(sprintf("K = %d, chosen by %s among K = %s\n", object@K,
              criterionLabel(object@criterion), compactRange(fitted)))
  cat(modelLine(object), "\n", sep = "")
  cat(sprintf("log-likelihood %.6g, AIC %.6g, BIC %.6g, ICL %.6g\n",
              object@loglikelihood, object@aic, object@bic, object@icl))
  tab <- clusterTable(object)
  rows <- rbind(size = tab$size, proportion = format(round(tab$proportion, 3)),
                dimension = tab$dimension)
  colnames(rows) <- paste("cluster", tab$cluster)
  print(noquote(rows), right = TRUE)
  if (object@empty) cat("A cluster became empty.\n")
  invisible(object)
})

# The scoring and, for the projection scoring, the form of the chosen fit.
modelLine <- function(object) {
  if (isSparseFit(object)) return(sparseModelLine(object))
  if (length(object@means) == 0L) return("Model: eigenvector scoring")
  paste0("Model: projection scoring, ", chosenForm(object))
}

chosenForm <- function(object) {
  crit <- object@criteria
  form <- if (is.logical(crit$chosen)) crit$form[crit$chosen %in% TRUE]
  if (length(form) != 1L || is.na(form))
    form <- if (length(object@subspace)) "common leading subspace" else "whole space"
  form
}

# "1:6" style for consecutive values, else the list.
compactRange <- function(K) {
  if (length(K) > 2L && all(diff(K) == 1L)) sprintf("%d:%d", K[1L], K[length(K)])
  else paste(K, collapse = ", ")
}
