# New curves for predict(), brought into the fit's own input space: the
# coefficients they would have had, had they been given to corvalane() with
# the curves of the fit. Curves that cannot be put there are refused, never
# scored in a space that is not the fit's.

# The basis of a variable, described by what makes two bases the same
# functions in the same order: type, range, size and, for B-splines, order and
# knots (other fda bases: their parameters).
basisDescriptor <- function(basis) {
  if (is.null(basis)) return(NULL)
  if (inherits(basis, "corvalaneBasis"))
    return(list(type = "bspline", rangeval = basis$rangeval, nbasis = basis$nbasis,
                norder = basis$norder, knots = basis$knots, dropind = integer(0)))
  if (!inherits(basis, "basisfd")) return(NULL)
  if (basis$type == "bspline") {
    norder <- basis$nbasis - length(basis$params)
    r <- basis$rangeval
    return(list(type = "bspline", rangeval = r, nbasis = basis$nbasis, norder = norder,
                knots = c(rep(r[1L], norder), basis$params, rep(r[2L], norder)),
                dropind = as.integer(basis$dropind)))
  }
  list(type = basis$type, rangeval = basis$rangeval, nbasis = basis$nbasis,
       params = as.numeric(basis$params), dropind = as.integer(basis$dropind))
}

sameRange <- function(a, b) {
  width <- max(abs(c(a, b)), 1)
  all(abs(a - b) <= 1e-10 * width)
}

sameBasis <- function(a, b) {
  da <- basisDescriptor(a)
  db <- basisDescriptor(b)
  if (is.null(da) || is.null(db)) return(FALSE)
  close <- function(x, y) length(x) == length(y) &&
    (length(x) == 0L || all(abs(x - y) <= 1e-10 * max(abs(c(x, y)), 1)))
  identical(da$type, db$type) && da$nbasis == db$nbasis &&
    sameRange(da$rangeval, db$rangeval) && identical(da$dropind, db$dropind) &&
    identical(da$norder, db$norder) && close(da$knots, db$knots) &&
    close(da$params, db$params)
}

# Values of the basis functions at x (dropped functions left out).
basisValues <- function(basis, x) {
  if (inherits(basis, "corvalaneBasis")) bsplineEval(basis, x)
  else as.matrix(fda::eval.basis(x, basis))
}

# Where a basis is piecewise polynomial: its distinct knots, else its range.
basisBreaks <- function(basis) {
  d <- basisDescriptor(basis)
  if (identical(d$type, "bspline")) unique(d$knots) else d$rangeval
}

# The L2 inner products <a_j, b_l> of the functions of two bases on their
# common range: Gauss-Legendre with 20 nodes on every piece between the knots
# of both, pieces split further so that there are at least twice as many as
# basis functions. That is exact for piecewise polynomials of degree up to 39,
# and at rounding level for smooth bases such as Fourier.
crossGram <- function(a, b) {
  r <- basisRange(a)
  breaks <- sort(unique(c(basisBreaks(a), basisBreaks(b))))
  breaks <- breaks[breaks >= r[1L] & breaks <= r[2L]]
  split <- max(1L, ceiling(2 * max(basisSize(a), basisSize(b)) / (length(breaks) - 1L)))
  if (split > 1L) {
    steps <- (seq_len(split) - 1L) / split
    lo <- breaks[-length(breaks)]
    breaks <- c(as.vector(outer(steps, diff(breaks)) + rep(lo, each = split)), r[2L])
  }
  gl <- gaussLegendre(20L)
  lo <- breaks[-length(breaks)]
  half <- diff(breaks) / 2
  x <- as.vector(outer(gl$nodes, half) + rep(lo + half, each = 20L))
  w <- as.vector(outer(gl$weights, half))
  x <- pmin(pmax(x, r[1L]), r[2L])
  crossprod(basisValues(a, x), w * basisValues(b, x))
}

# Coefficients in basis `b` (n x nb) re-expressed in basis `a` by L2
# projection: the function of span(a) nearest to each curve.
projectOnBasis <- function(coefs, from, to) {
  G <- crossGram(to, to)
  e <- gramEigen(G)
  keep <- e$keep
  inverse <- e$vectors[, keep, drop = FALSE] %*%
    (t(e$vectors[, keep, drop = FALSE]) / e$values[keep])
  coefs %*% t(crossGram(to, from)) %*% inverse
}

describeBlockBasis <- function(basis) {
  if (is.null(basis)) "no basis" else describeBasis(basis)
}

# The fit's coefficients of new curves: the matrix X (n x p) of their
# coefficients in the fit's basis, with their names.
newCoefs <- function(object, newdata, argvals, nbasis) {
  blocks <- object@data$blocks
  if (is.matrix(newdata) || is.data.frame(newdata))
    return(valuesCoefs(object, newdata, argvals, nbasis))
  if (isFunDataObject(newdata)) {
    refuseArgvals(argvals, "a funData object, which holds its own sampling points")
    return(funDataCoefs(object, newdata, nbasis))
  }
  refuseArgvals(argvals, "already in a basis")
  refuseNbasis(nbasis, "already in a basis")
  if (inherits(newdata, "fd") ||
      (is.list(newdata) && length(newdata) > 0L &&
       all(vapply(newdata, inherits, NA, what = "fd"))))
    return(fdCoefs(object, newdata))
  if (is.list(newdata) && !is.null(newdata[["coefs"]]))
    return(coefficientCoefs(object, newdata))
  argError(paste("'newdata' must be curves in one of the forms corvalane() takes (an fd",
                 "object or a list of them, a matrix of values, a funData or",
                 "multiFunData object, a list with coefs, or a corvalaneData); got an",
                 "object of class %s%s"), paste(class(newdata), collapse = "/"),
           vectorHint(newdata))
}

refuseArgvals <- function(argvals, what) {
  if (!is.null(argvals))
    argError("'argvals' applies only to a matrix of curve values; 'newdata' is %s, so leave it out",
             what)
}

refuseNbasis <- function(nbasis, what) {
  if (!is.null(nbasis))
    argError(paste("'nbasis' applies only to curve values smoothed on the fit's basis;",
                   "'newdata' is %s, so leave it out"), what)
}

# nbasis given to predict() must be the fit's: new values are smoothed on the
# fit's own basis, never on another one.
checkFitNbasis <- function(nbasis, blocks) {
  if (is.null(nbasis)) return(invisible())
  own <- vapply(blocks, function(b) basisSize(b$basis), 1)
  if (!isWhole(nbasis) || !(length(nbasis) %in% c(1L, length(own))) ||
      any(rep_len(nbasis, length(own)) != own))
    argError(paste("'nbasis' must be the fit's (%s): new values are smoothed on the",
                   "basis of the fit, not on another; leave it out"),
             paste(own, collapse = ", "))
}

# The fit's B-spline bases are those of curves smoothed from values.
smoothedBlocks <- function(blocks) {
  all(vapply(blocks, function(b) inherits(b$basis, "corvalaneBasis"), NA))
}

# Values on a grid, smoothed exactly as the fit's were: least squares on the
# fit's B-splines, each curve on its observed points.
valuesCoefs <- function(object, values, argvals, nbasis) {
  blocks <- object@data$blocks
  if (length(blocks) != 1L || !smoothedBlocks(blocks))
    argError(paste("'newdata' as a matrix of values needs a fit of curves smoothed from",
                   "values (one variable); this fit's curves are in %s: give the new",
                   "curves in that basis (an fd object, or list(coefs = ) with its",
                   "coefficients)"), describeBlockBasis(blocks[[1L]]$basis))
  checkFitNbasis(nbasis, blocks)
  grid <- if (is.null(argvals)) object@data$argvals else argvals
  if (is.null(grid))
    argError("'newdata' as a matrix of values needs 'argvals', the sampling point of every column")
  values <- checkValueMatrix(values, "newdata")
  if (ncol(values) != length(grid))
    argError("'newdata' must have one column per sampling point (%d), not %d",
             length(grid), ncol(values))
  smoothOnFitBasis(values, grid, blocks[[1L]], "newdata")
}

# One variable's values on the fit's basis of that variable; the grid must
# span the fit's range, which a B-spline basis does not reach beyond.
smoothOnFitBasis <- function(values, grid, blk, what) {
  basis <- blk$basis
  if (!is.numeric(grid) || !all(is.finite(grid)))
    argError("the sampling points of '%s' must be finite numbers", what)
  if (!sameRange(range(grid), basis$rangeval))
    argError(paste("'%s' is observed on [%g, %g], the fit's curves (%s) on [%g, %g]:",
                   "a clustering of curves over one range cannot score curves over",
                   "another"), what, min(grid), max(grid), blk$name,
             basis$rangeval[1L], basis$rangeval[2L])
  grid <- pmin(pmax(grid, basis$rangeval[1L]), basis$rangeval[2L])
  coefs <- bsplineSmoothMissing(values, grid, basis)
  bad <- attr(coefs, "undetermined")
  if (length(bad))
    argError(paste("%d curve%s of '%s' (%s) %s too few observed points to determine",
                   "the fit's %d B-splines; they cannot be scored"),
             length(bad), if (length(bad) > 1L) "s" else "", what,
             paste((if (is.null(rownames(values))) bad else rownames(values)[bad])[seq_len(min(5L, length(bad)))],
                   collapse = ", "),
             if (length(bad) > 1L) "have" else "has", basis$nbasis)
  attr(coefs, "undetermined") <- NULL
  rownames(coefs) <- rownames(values)
  coefs
}

# funData, irregFunData and multiFunData: each variable smoothed on the fit's
# basis of the variable it is matched with.
funDataCoefs <- function(object, data, nbasis) {
  blocks <- object@data$blocks
  if (!smoothedBlocks(blocks))
    argError(paste("'newdata' is a %s object, whose values need a fit of curves smoothed",
                   "from values; this fit's curves are in %s"), class(data)[1L],
             describeBlockBasis(blocks[[1L]]$basis))
  checkFitNbasis(nbasis, blocks)
  elements <- if (inherits(data, "multiFunData")) data@.Data else list(data)
  names(elements) <- if (inherits(data, "multiFunData")) names(data) else NULL
  elements <- matchVariables(elements, blocks)
  parts <- lapply(seq_along(blocks), function(i) {
    v <- funDataValues(elements[[i]])
    smoothOnFitBasis(v$values, v$argvals, blocks[[i]], "newdata")
  })
  joinBlocks(parts, blocks)
}

# A funData or irregFunData variable as a matrix of values (NA where a curve
# is not observed) and its sampling points.
funDataValues <- function(x) {
  if (inherits(x, "irregFunData")) {
    # every observation, repeated points included, as the fit smooths them
    sampled <- irregularValues(x)
    return(list(values = sampled$values, argvals = sampled$grid))
  }
  if (!inherits(x, "funData") || length(x@argvals) != 1L)
    argError("'newdata' must hold curves (funData objects with one argument)")
  values <- x@X
  dim(values) <- dim(x@X)[1:2]
  dimnames(values) <- list(dimnames(x@X)[[1L]], NULL)
  list(values = values, argvals = x@argvals[[1L]])
}

# The variables of new data in the order of the fit's: by name when both
# sides name them, else by position. Named variables are never taken by
# position when the fit's names cannot tell its variables apart (fd objects
# from smooth.basis() all call theirs "value"): a swapped pair would be scored
# as the other variable without a word.
matchVariables <- function(elements, blocks) {
  fitNames <- vapply(blocks, `[[`, "", "name")
  if (length(elements) != length(blocks))
    argError("'newdata' must hold the fit's %d functional variable%s (%s), not %d",
             length(blocks), if (length(blocks) > 1L) "s" else "",
             paste(fitNames, collapse = ", "), length(elements))
  given <- names(elements)
  if (length(blocks) == 1L || is.null(given) || !all(nzchar(given)) ||
      identical(given, fitNames))
    return(elements)
  if (anyDuplicated(fitNames))
    argError(paste("the variables of 'newdata' are named (%s), but the fit's variables have",
                   "no distinct names (%s) to match them with: give 'newdata' unnamed, in",
                   "the order of the fit's variables, or fit the curves as a named list"),
             paste(given, collapse = ", "), paste(fitNames, collapse = ", "))
  if (!setequal(given, fitNames) || anyDuplicated(given))
    argError("the variables of 'newdata' (%s) must be the fit's (%s)",
             paste(given, collapse = ", "), paste(fitNames, collapse = ", "))
  elements[fitNames]
}

# Per-variable coefficient blocks into the fit's columns, with the curves'
# names, after checking that every variable holds the same curves.
joinBlocks <- function(parts, blocks) {
  n <- vapply(parts, nrow, 1L)
  if (length(unique(n)) != 1L)
    argError("the variables of 'newdata' must hold the same number of curves (they hold %s)",
             paste(n, collapse = ", "))
  p <- max(unlist(lapply(blocks, `[[`, "columns")))
  X <- matrix(0, n[1L], p)
  for (i in seq_along(blocks)) X[, blocks[[i]]$columns] <- parts[[i]]
  rownames(X) <- rownames(parts[[1L]])
  X
}

# fd objects: a variable in the fit's basis is used as it is, one in another
# basis over the same range is projected on the fit's basis (L2), one over
# another range is refused.
fdCoefs <- function(object, newdata) {
  blocks <- object@data$blocks
  fds <- if (inherits(newdata, "fd")) list(newdata) else newdata
  vars <- list()
  for (f in seq_along(fds)) {
    fdobj <- fds[[f]]
    cf <- fdobj$coefs
    if (is.null(dim(cf))) cf <- matrix(cf, ncol = 1L)
    nv <- if (length(dim(cf)) == 3L) dim(cf)[3L] else 1L
    varNames <- if (nv > 1L) dimnames(cf)[[3L]] else names(fds)[f]
    for (v in seq_len(nv)) {
      m <- if (nv > 1L) cf[, , v] else cf
      if (is.null(dim(m))) m <- matrix(m, ncol = 1L)
      m <- t(m)
      rownames(m) <- fdCurveNames(fdobj, cf)[seq_len(nrow(m))]
      vars[[length(vars) + 1L]] <- list(coefs = m, basis = fdobj$basis)
      names(vars)[length(vars)] <- if (length(varNames) >= v) varNames[v] else ""
    }
  }
  if (all(!nzchar(names(vars)))) names(vars) <- NULL
  vars <- matchVariables(vars, blocks)
  parts <- lapply(seq_along(blocks), function(i)
    inFitBasis(vars[[i]]$coefs, vars[[i]]$basis, blocks[[i]]))
  X <- joinBlocks(parts, blocks)
  if (!all(is.finite(X))) argError("'newdata' has missing or infinite coefficients")
  X
}

inFitBasis <- function(coefs, basis, blk) {
  if (sameBasis(basis, blk$basis)) return(coefs)
  if (is.null(blk$basis))
    argError(paste("the fit's curves (%s) have no basis, so curves in another basis",
                   "cannot be put in it: give their coefficients, list(coefs = ),",
                   "in the basis of the fit"), blk$name)
  if (!sameRange(basisRange(basis), basisRange(blk$basis)))
    argError(paste("'newdata' (%s) is in a %s; the fit's curves (%s) are in a %s: a",
                   "clustering of curves over one range cannot score curves over another"),
             blk$name, describeBasis(basis), blk$name, describeBasis(blk$basis))
  projectOnBasis(coefs, basis, blk$basis)
}

# Coefficients given directly: they are taken to be in the fit's basis, and a
# Gram matrix or a basis that comes with them must be the fit's.
coefficientCoefs <- function(object, newdata) {
  X <- newdata[["coefs"]]
  if (is.data.frame(X)) X <- as.matrix(X)
  p <- ncol(object@data$coefs)
  if (is.matrix(X) && !is.numeric(X))
    argError("'newdata' must hold numeric basis coefficients, not %s values", typeof(X))
  if (!is.matrix(X) || !is.numeric(X))
    argError("'newdata$coefs' must be a numeric matrix, one row per curve%s", vectorHint(X))
  if (!is.double(X)) storage.mode(X) <- "double"
  if (ncol(X) != p)
    argError("'newdata' must have %d basis coefficients per curve (the fit's), not %d",
             p, ncol(X))
  # NA, NaN and +-Inf: the engine refuses them in its pass over the coefficients
  G <- newdata[["basisProd"]]
  W <- object@data$basisProd
  if (!is.null(G)) {
    G <- as.matrix(G)
    if (!identical(dim(G), dim(W)) || !all(is.finite(G)) ||
        max(abs(G - W)) > 1e-6 * max(abs(W)))
      argError(paste("the Gram matrix of 'newdata' is not the fit's (largest difference",
                     "%.3g, against entries up to %.3g): its coefficients are in another",
                     "basis; give the curves as an fd object to be re-expressed in the",
                     "fit's basis, or coefficients in the fit's basis"),
               if (identical(dim(G), dim(W))) max(abs(G - W)) else NA, max(abs(W)))
  }
  newBlocks <- if (inherits(newdata, "corvalaneData")) newdata$blocks
               else list(list(basis = newdata[["basis"]]))
  fitBlocks <- object@data$blocks
  if (length(newBlocks) == length(fitBlocks))
    for (i in seq_along(fitBlocks)) {
      a <- newBlocks[[i]]$basis
      b <- fitBlocks[[i]]$basis
      if (!is.null(a) && !is.null(b) && !sameBasis(a, b))
        argError(paste("'newdata' is in a %s, the fit's curves (%s) in a %s: give the",
                       "curves as an fd object to be re-expressed in the fit's basis"),
                 describeBasis(a), fitBlocks[[i]]$name, describeBasis(b))
    }
  X
}
