# mfpca(): weighted (multivariate) functional principal component analysis.

#' Weighted functional principal component analysis
#'
#' Principal components of curves in the inner product of their basis (the
#' Gram matrix), each curve weighted by `weights`. With several functional
#' variables this is a multivariate functional PCA in the inner product
#' `<x, y> = sum_j w_j <x_j, y_j>` (see `varWeights`).
#'
#' The eigenvalues `values` are the weighted variances of the curves along
#' the harmonics (the weights are normalised to sum to 1), and `scores` are
#' the inner products of the centred curves with the harmonics, so that the
#' weighted variance of column j of `scores` is `values[j]`. Harmonics have
#' unit norm; the sign of each is fixed so that its largest coefficient (in
#' absolute value) is positive.
#'
#' @inheritParams corvalane
#' @param nbComponents the number of components to keep, at least 1; fewer
#'   are returned when the curves span fewer dimensions than asked for (at
#'   most the number of coefficients, and at most the number of curves of
#'   non-negligible weight).
#' @param weights `NULL` for equal weights, or one non-negative weight per
#'   curve (they need not sum to 1).
#' @return A list of class `"corvalanePca"`:
#'   \item{scores}{n x c matrix of the curves' scores, one column per
#'     component.}
#'   \item{values}{the c eigenvalues, in decreasing order.}
#'   \item{varprop}{the share of each eigenvalue in the total variance.}
#'   \item{harmonics}{P x c matrix, column j the basis coefficients of
#'     harmonic j (for several variables, their coefficients one after the
#'     other, as in `data$coefs` of [corvalaneData()]).}
#'   \item{harmonicFunctions}{the harmonics as functions when the basis is
#'     known: an `fd` object for an fd input, a function of the evaluation
#'     points returning a `length(x)` x c matrix for sampled curves (a
#'     matrix, funData objects), a list of these, one per variable, for
#'     several variables, and `NULL` for [corvalaneData()] without a basis.}
#'   \item{mean}{the weighted mean curve's coefficients.}
#'   \item{weights}{the weights, normalised to sum to 1.}
#'   \item{data}{the curves, as made by [corvalaneData()].}
#' @seealso [corvalane()]
#' @examples
#' # Corvalane:: keeps the call working when funHDDC, whose mfpca() has the
#' # same name, is attached after Corvalane
#' pca <- Corvalane::mfpca(berkeleyGrowth$height, nbComponents = 4,
#'                         argvals = berkeleyGrowth$age, nbasis = 12)
#' pca
#' plot(pca)
#' plot(pca, type = "harmonics")
#' # first harmonic at ages 2, 10 and 16
#' pca$harmonicFunctions(c(2, 10, 16))[, 1]
#' @export
mfpca <- function(data, nbComponents = 5, weights = NULL, argvals = NULL,
                  nbasis = NULL, varWeights = "variance") {
  curves <- asCurves(data, argvals = argvals, nbasis = nbasis, varWeights = varWeights)
  coefs <- curves$coefs
  G <- curves$basisProd
  n <- nrow(coefs)
  if (n < 2L) argError("'data' must hold at least 2 curves, not %d", n)
  nbComponents <- checkInteger(nbComponents, "nbComponents", 1L)
  if (is.null(weights)) weights <- rep(1, n)
  if (!is.numeric(weights))
    argError("'weights' must be NULL or numeric (one number per curve), not %s",
             class(weights)[1L])
  if (length(weights) != n)
    argError("'weights' must be NULL or one number per curve (%d); it has %d",
             n, length(weights))
  if (!all(is.finite(weights)) || any(weights < 0) || !any(weights > 0))
    argError("'weights' must be finite, non-negative and not all zero")
  weights <- as.numeric(weights)

  # No more than p components have harmonics, and only those are returned,
  # with their scores and the mean as the engine computes them.
  raw <- callPcaEngine(coefs, G, min(nbComponents, ncol(coefs)), weights)
  # The weights summing to 1, as the engine scales them: finite weights
  # whose sum overflows are first divided by the largest.
  if (!is.finite(sum(weights))) weights <- weights / max(weights)
  w <- weights / sum(weights)
  H <- raw$orientedHarmonics
  q <- ncol(H)
  mu <- raw$mean
  scores <- raw$harmonicScores
  if (anyNA(raw$varprop[seq_len(q)]))
    warning("the proportions of variance are not defined: the curves have no variance ",
            "(total variance 0)", call. = FALSE)
  if (any(raw$values[seq_len(q)] < .Machine$double.xmin & raw$varprop[seq_len(q)] > 1e-12,
          na.rm = TRUE))
    warning("eigenvalues below the range of double precision are returned as 0 or ",
            "imprecise: rescale the curves", call. = FALSE)
  labels <- paste0("PC", seq_len(q))
  dimnames(H) <- list(NULL, labels)
  dimnames(scores) <- list(rownames(coefs), labels)
  structure(list(scores = scores, values = raw$values[seq_len(q)],
                 varprop = raw$varprop[seq_len(q)], harmonics = H,
                 harmonicFunctions = harmonicFunctions(curves, H), mean = mu,
                 weights = w, data = curves),
            class = "corvalanePca")
}

harmonicFunctions <- function(curves, H) {
  blocks <- curves$blocks
  if (any(vapply(blocks, function(b) is.null(b$basis), logical(1)))) return(NULL)
  asFunction <- function(b) {
    Hb <- H[b$columns, , drop = FALSE]
    if (!inherits(b$basis, "corvalaneBasis"))
      return(fda::fd(Hb, b$basis, list(args = "args", reps = colnames(H), values = b$name)))
    basis <- b$basis
    function(x) {
      values <- bsplineEval(basis, x) %*% Hb
      colnames(values) <- colnames(H)
      values
    }
  }
  functions <- lapply(blocks, asFunction)
  if (length(functions) == 1L) return(functions[[1L]])
  names(functions) <- vapply(blocks, `[[`, character(1), "name")
  functions
}

#' @rdname mfpca
#' @param x a `"corvalanePca"` object.
#' @param ... unused by `print`; graphical parameters for `plot`.
#' @export
print.corvalanePca <- function(x, ...) {
  cat(sprintf("Functional PCA of %d curves (%d basis coefficients%s)\n",
              nrow(x$scores), nrow(x$harmonics),
              if (length(x$data$blocks) > 1L)
                sprintf(", %d variables", length(x$data$blocks)) else ""))
  tab <- rbind(eigenvalue = signif(x$values, 4),
               `proportion` = round(x$varprop, 4),
               `cumulative` = round(cumsum(x$varprop), 4))
  colnames(tab) <- colnames(x$scores)
  print(tab)
  invisible(x)
}

#' @rdname mfpca
#' @param type `"scree"`: the proportions of variance of the components (bars)
#'   and their cumulative sum (line); `"harmonics"`: the harmonics as curves,
#'   one panel per functional variable (`main`, `xlab` and `ylab` in `...`
#'   take one label for all panels or one per variable), with a legend
#'   beside the plot.
#' @method plot corvalanePca
#' @export
plot.corvalanePca <- function(x, type = c("scree", "harmonics"), ...) {
  type <- checkChoice(type, c("scree", "harmonics"), "type")
  dots <- list(...)
  q <- length(x$values)
  if (type == "scree") {
    mids <- callWith(graphics::barplot, list(
      height = x$varprop, names.arg = colnames(x$scores), ylim = c(0, 1),
      col = "grey80", ylab = "proportion of variance",
      main = "Functional PCA"), dots)
    graphics::lines(mids, cumsum(x$varprop), type = "b", pch = 19)
    return(invisible(x))
  }
  col <- clusterColours(q)
  blocks <- x$data$blocks
  nblocks <- length(blocks)
  labels <- colnames(x$scores)
  old <- panelLayout(nblocks, labels)
  on.exit(graphics::par(old))
  for (i in seq_len(nblocks)) {
    blk <- blocks[[i]]
    grid <- blockGrid(blk)
    H <- x$harmonics[blk$columns, , drop = FALSE]
    if (is.null(grid)) {
      grid <- seq_along(blk$columns)
      values <- H
      xlab <- "coefficient"
    } else {
      values <- t(evalBlock(blk, t(H), grid))
      xlab <- "argument"
    }
    callWith(graphics::matplot, list(
      x = grid, y = values, type = "l", lty = 1, lwd = 2, col = col,
      xlab = xlab, ylab = "harmonic",
      main = if (nblocks > 1L) blk$name else "Harmonics"),
      panelDots(dots, i, nblocks))
    graphics::abline(h = 0, lty = 3)
    if (i == 1L) marginLegend(lwd = 2, col = col, legend = labels)
  }
  invisible(x)
}
