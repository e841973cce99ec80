# B-spline bases with equally spaced interior knots, built on base R's
# splines::splineDesign. They turn curves sampled on a grid into the
# coefficients + Gram matrix representation that the clustering works on.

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
  norder <- checkInteger(norder, "norder", 1L)
  nbasis <- checkInteger(nbasis, "nbasis", norder)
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
  deriv <- checkInteger(deriv, "deriv", 0L)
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

#' Do sampling points determine every coefficient of a basis?
#'
#' Least squares on the points determines all coefficients exactly when
#' increasing points t_1 < ... < t_nbasis can be picked with B_j(t_j) != 0
#' (Schoenberg-Whitney). The supports of the B-splines move right with j, so
#' picking for each j the first unused point inside its support is optimal.
#' B_1 is non-zero at the left end of the range and B_nbasis at the right end;
#' every other B_j only strictly inside its knot span.
#' @noRd
determinesBasis <- function(points, basis) {
  pts <- sort(unique(points))
  m <- basis$nbasis
  k <- basis$norder
  knots <- basis$knots
  if (length(pts) < m) return(FALSE)
  i <- 0L
  for (j in seq_len(m)) {
    i <- if (j == 1L && pts[1L] == knots[1L]) 1L
         else max(i + 1L, findInterval(knots[j], pts) + 1L)
    if (i > length(pts)) return(FALSE)
    right <- knots[j + k]
    if (!(pts[i] < right || (j == m && pts[i] <= right))) return(FALSE)
  }
  TRUE
}

# Full column rank of the design as the least-squares fit judges it: points
# close to knots can leave it numerically rank deficient although the
# Schoenberg-Whitney condition holds.
fullRankDesign <- function(points, basis) {
  determinesBasis(points, basis) &&
    qr(bsplineEval(basis, sort(unique(points))))$rank == basis$nbasis
}

#' The largest number of B-splines with equally spaced knots on `rangeval`
#' that least squares on `points` determines (norder - 1 when there is none).
#'
#' Searched downwards from the number of distinct points: first by the
#' Schoenberg-Whitney condition, which is cheap, then by the rank of the
#' design, doubling the step until a basis passes and bisecting back.
#' @noRd
largestNbasis <- function(points, rangeval, norder = 4L) {
  pts <- sort(unique(points))
  passes <- function(m) fullRankDesign(pts, bsplineBasis(rangeval, m, norder))
  top <- length(pts)
  while (top >= norder && !determinesBasis(pts, bsplineBasis(rangeval, top, norder)))
    top <- top - 1L
  if (top < norder) return(norder - 1L)
  if (passes(top)) return(top)
  # top fails: step down, doubling, to a size that passes
  step <- 1L
  low <- top - step
  while (low >= norder && !passes(low)) {
    top <- low
    step <- 2L * step
    low <- top - step
  }
  if (low < norder) {
    if (top == norder || !passes(norder)) return(norder - 1L)
    low <- norder
  }
  # low passes, top fails
  while (top - low > 1L) {
    mid <- (low + top) %/% 2L
    if (passes(mid)) low <- mid else top <- mid
  }
  low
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

#' Least-squares B-spline coefficients of curves with missing values
#'
#' Every curve is fitted on its own observed points; curves with the same
#' missing points share one QR decomposition.
#' @param values n x length(argvals) matrix, `NA` where a curve is not
#'   observed.
#' @return The n x nbasis coefficient matrix, with attribute `undetermined`:
#'   the rows whose observed points cannot determine the basis (their
#'   coefficients are `NA`).
#' @noRd
bsplineSmoothMissing <- function(values, argvals, basis) {
  checkBasis(basis)
  missing <- is.na(values)
  coefs <- matrix(NA_real_, nrow(values), basis$nbasis,
                  dimnames = list(rownames(values), NULL))
  complete <- !apply(missing, 1L, any)
  if (any(complete))
    coefs[complete, ] <- bsplineSmooth(values[complete, , drop = FALSE], argvals, basis)
  design <- bsplineEval(basis, argvals)
  rows <- which(!complete)
  pattern <- apply(missing[rows, , drop = FALSE], 1L, function(m) paste(which(m), collapse = ","))
  undetermined <- integer(0)
  for (group in split(rows, pattern)) {
    observed <- !missing[group[1L], ]
    if (!fullRankDesign(argvals[observed], basis)) {
      undetermined <- c(undetermined, group)
      next
    }
    qrd <- qr(design[observed, , drop = FALSE])
    coefs[group, ] <- t(qr.coef(qrd, t(values[group, observed, drop = FALSE])))
  }
  attr(coefs, "undetermined") <- sort(undetermined)
  coefs
}
