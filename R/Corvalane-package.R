#' @details
#' Start with [corvalane()], which clusters curves given as a matrix of values,
#' `fd` objects of the fda package, funData objects, coefficients with their
#' Gram matrix ([corvalaneData()]) or curves observed at a few points each,
#' for every K asked for, and chooses K by BIC. The vignette walks through a
#' whole analysis: `vignette("corvalane", package = "Corvalane")`.
#'
#' Then:
#' * [summary()][summary,CorvalaneFit-method], [criteria()] and [selectK()]
#'   to read and compare the fits of every K and model form;
#' * [clusters()], [posterior()] and the broom generics ([tidy.CorvalaneFit()])
#'   for the partition;
#' * [plot()][plot,CorvalaneFit,missing-method] for the curves, criteria,
#'   log-likelihood path and uncertainty;
#' * [predict()][predict.CorvalaneFit] to cluster new curves;
#' * [combine()] to merge clusters that describe one class together;
#' * [mfpca()] for the weighted multivariate functional PCA alone.
#'
#' [berkeleyGrowth] holds the curves of the examples.
#' @examples
#' set.seed(1)
#' fit <- corvalane(berkeleyGrowth$height, K = 1:3, argvals = berkeleyGrowth$age,
#'                  nbasis = 12, nbInit = 5)
#' fit
#' table(cluster = clusters(fit), sex = berkeleyGrowth$sex)
#' @seealso [corvalane()], and the vignette:
#'   `vignette("corvalane", package = "Corvalane")`.
#' @keywords internal
#' @useDynLib Corvalane, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom methods new setClass setGeneric setMethod setValidity is slot validObject
"_PACKAGE"
