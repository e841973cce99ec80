# B-spline bases with equally spaced interior knots, built on base R's
# splines::splineDesign. They turn curves sampled on a grid into the
# coefficients + Gram matrix representation that the clustering works on.

# A single whole number not below `lower`, returned as an integer.
checkCount <- function(x, name, lower) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x != round(x))
    stop(sprintf("'%s' must be a single whole number", name), call. = FALSE)
  if (x < lower)
    stop(sprintf("'%s' must be at least %d, not %d", name, lower, as.integer(x)),
         call. = FALSE)
  as.integer(x)
}

checkBasis <- function(basis) {
  if (!inherits(basis, "corvalaneBasis"))
    stop("'basis' must be a basis made by bsplineBasis()", call. = FALSE)
  invisible(basis)
}

#' B-spline basis on an interval
#'
#' @param rangeval finite increasing pair, the interval the curves live on.
#' @param nbasis number of basis functions, at least `norder`.
#' @param norder order of the splines (degree + 1); 4 gives cubic splines.
#' @return A list of class `"corvalaneBasis"` with `rangeval`, `nbasis`,
#'   `norder`, `knots` (the full knot vector, boundary knots repeated `norder`
#'   times) and `type = "bspline"`.
#' @noRd
bsplineBasis <- function(rangeval, nbasis, norder = 4) {
  if (!is.numeric(rangeval) || length(rangeval) != 2L ||
      !all(is.finite(rangeval)) || !(rangeval[1L] < rangeval[2L]))
    stop("'rangeval' must be two finite numbers in increasing order",
         call. = FALSE)
  norder <- checkCount(norder, "norder", 1L)
  nbasis <- checkCount(nbasis, "nbasis", norder)
  rangeval <- as.numeric(rangeval)
  breaks <- seq(rangeval[1L], rangeval[2L], length.out = nbasis - norder + 2L)
  # seq() may round the last break; the boundary must be exact so that
  # evaluation at rangeval[2] stays inside the knot span.
  breaks[c(1L, length(breaks))] <- rangeval
  knots <- c(rep(rangeval[1L], norder - 1L), breaks,
             rep(rangeval[2L], norder - 1L))
  structure(list(rangeval = rangeval, nbasis = nbasis, norder = norder,
                 knots = knots, type = "bspline"),
            class = "corvalaneBasis")
}

#' Values (or derivatives) of the basis functions at points
#'
#' @param basis a basis from bsplineBasis().
#' @param x points inside `basis$rangeval`.
#' @param deriv order of the derivative, 0 to `norder - 1`.
#' @return A `length(x)` x `nbasis` matrix.
#' @noRd
bsplineEval <- function(basis, x, deriv = 0) {
  checkBasis(basis)
  if (!is.numeric(x) || !all(is.finite(x)))
    stop("'x' must be finite numbers", call. = FALSE)
  deriv <- checkCount(deriv, "deriv", 0L)
  if (deriv >= basis$norder)
    stop(sprintf("'deriv' must be below the order of the basis (%d)",
                 basis$norder), call. = FALSE)
  r <- basis$rangeval
  if (any(x < r[1L] | x > r[2L]))
    stop(sprintf("'x' must lie in the basis range [%g, %g]", r[1L], r[2L]),
         call. = FALSE)
  if (length(x) == 0L)
    return(matrix(0, 0L, basis$nbasis))
  splines::splineDesign(basis$knots, as.numeric(x), ord = basis$norder,
                        derivs = rep(deriv, length(x)), outer.ok = FALSE)
}

#' Gauss-Legendre nodes and weights on [-1, 1] (Golub-Welsch)
#'
#' The nodes are the eigenvalues of the symmetric Jacobi matrix of the
#' Legendre recurrence; the weights are 2 times the squared first components
#' of its normalised eigenvectors.
#' @noRd
gaussLegendre <- function(n) {
  k <- seq_len(n - 1L)
  jacobi <- matrix(0, n, n)
  offdiag <- k / sqrt(4 * k^2 - 1)
  jacobi[cbind(k, k + 1L)] <- offdiag
  jacobi[cbind(k + 1L, k)] <- offdiag
  e <- eigen(jacobi, symmetric = TRUE)
  ord <- order(e$values)
  list(nodes = e$values[ord], weights = 2 * e$vectors[1L, ord]^2)
}

#' Gram matrix of the basis: the integrals of B_i * B_j over the range
#'
#' On each knot interval the product of two basis functions is a polynomial
#' of degree 2 (norder - 1), which Gauss-Legendre with norder nodes integrates
#' exactly, so the matrix is exact up to rounding.
#' @param basis a basis from bsplineBasis().
#' @return The symmetric `nbasis` x `nbasis` Gram matrix.
#' @noRd
bsplineGram <- function(basis) {
  checkBasis(basis)
  gl <- gaussLegendre(basis$norder)
  breaks <- unique(basis$knots)
  lo <- breaks[-length(breaks)]
  half <- diff(breaks) / 2
  x <- as.vector(outer(gl$nodes, half) + rep(lo + half, each = basis$norder))
  w <- as.vector(outer(gl$weights, half))
  b <- bsplineEval(basis, x)
  gram <- crossprod(b, w * b)
  (gram + t(gram)) / 2
}

#' Least-squares B-spline coefficients of sampled curves
#'
#' @param values n x length(argvals) matrix, one row per curve (a plain
#'   vector is one curve).
#' @param argvals the common sampling points, inside the basis range.
#' @param basis a basis from bsplineBasis().
#' @return The n x nbasis coefficient matrix, one row per curve, with the
#'   row names of `values`.
#' @noRd
bsplineSmooth <- function(values, argvals, basis) {
  checkBasis(basis)
  if (is.data.frame(values)) values <- as.matrix(values)
  if (is.null(dim(values))) values <- matrix(values, nrow = 1L)
  if (!is.numeric(values) || length(dim(values)) != 2L)
    stop("'values' must be a numeric matrix, one row per curve", call. = FALSE)
  if (!all(is.finite(values)))
    stop("'values' must not contain missing or infinite values", call. = FALSE)
  if (!is.numeric(argvals) || !all(is.finite(argvals)))
    stop("'argvals' must be finite numbers", call. = FALSE)
  if (length(argvals) != ncol(values))
    stop(sprintf(paste("'argvals' must give one point per column of 'values'",
                       "(%d columns, %d points)"),
                 ncol(values), length(argvals)), call. = FALSE)
  if (length(unique(argvals)) < basis$nbasis)
    stop(sprintf(paste("%d distinct sampling points cannot determine %d basis",
                       "coefficients; use a smaller 'nbasis'"),
                 length(unique(argvals)), basis$nbasis), call. = FALSE)
  design <- bsplineEval(basis, argvals)
  qrd <- qr(design)
  # Enough points overall is not enough: some basis function may have no
  # point in its support, which leaves its coefficient undetermined.
  if (qrd$rank < basis$nbasis)
    stop(paste("the sampling points leave some basis functions undetermined",
               "(too few points inside their support); use a smaller 'nbasis'"),
         call. = FALSE)
  coefs <- t(qr.coef(qrd, t(values)))
  dimnames(coefs) <- list(rownames(values), NULL)
  coefs
}
