# The forms in which users hold curves, all turned into one representation:
# a coefficient matrix (one row per curve), the Gram matrix of the basis and,
# per functional variable, the basis needed to draw the curves again.

#' Curves given by basis coefficients and a Gram matrix
#'
#' Wraps coefficients and the matrix of inner products of the basis functions
#' that come from anywhere, for [corvalane()] and [mfpca()]. The other data
#' forms (fd objects, sampled curves) are converted to this one internally.
#'
#' @param coefs numeric matrix, one row per curve and one column per basis
#'   function.
#' @param basisProd the Gram matrix of the basis, `ncol(coefs)` x
#'   `ncol(coefs)`: entry (j, k) is the inner product (usually the integral of
#'   the product) of basis functions j and k. It must be symmetric and positive
#'   semi-definite up to rounding.
#' @param basis optional basis of the curves, used only to draw them: a basis
#'   object of the fda package (class `basisfd`) or the B-spline basis stored in
#'   [berkeleyGrowth]. Without it, curves are drawn as coefficient profiles.
#' @return An object of class `"corvalaneData"`: a list with `coefs`,
#'   `basisProd`, `blocks` (one element per functional variable: its name,
#'   columns, basis and weight) and `argvals` (the sampling points when the
#'   curves were smoothed from values, else `NULL`).
#' @seealso [corvalane()], [mfpca()]
#' @examples
#' d <- corvalaneData(berkeleyGrowth$coefs, berkeleyGrowth$basisProd,
#'                    basis = berkeleyGrowth$basis)
#' d
#' @export
corvalaneData <- function(coefs, basisProd, basis = NULL) {
  coefs <- checkFiniteMatrix(coefs, "coefs")
  basisProd <- checkGram(basisProd, "basisProd", ncol(coefs))
  if (!is.null(basis)) {
    nb <- basisSize(basis)
    if (nb != ncol(coefs))
      argError("'basis' has %d functions but 'coefs' has %d columns", nb, ncol(coefs))
  }
  newCurves(coefs, basisProd,
            list(block("curves", seq_len(ncol(coefs)), basis, 1)))
}

newCurves <- function(coefs, basisProd, blocks, argvals = NULL) {
  dimnames(basisProd) <- NULL
  structure(list(coefs = coefs, basisProd = basisProd, blocks = blocks,
                 argvals = argvals),
            class = "corvalaneData")
}

# `labels`: the names of the argument and of the values (axis names), when
# the curves came with them.
block <- function(name, columns, basis, weight, labels = NULL) {
  list(name = name, columns = columns, basis = basis, weight = weight, labels = labels)
}

basisSize <- function(basis) {
  if (inherits(basis, "corvalaneBasis")) return(basis$nbasis)
  if (inherits(basis, "basisfd")) return(basis$nbasis - length(basis$dropind))
  argError("'basis' must be an fda basis object (class basisfd) or NULL")
}

basisRange <- function(basis) basis$rangeval

#' @export
print.corvalaneData <- function(x, ...) {
  nvar <- length(x$blocks)
  cat(sprintf("Curves: %d, with %d basis coefficients%s\n", nrow(x$coefs),
              ncol(x$coefs),
              if (nvar > 1L) sprintf(" over %d functional variables", nvar) else ""))
  for (b in x$blocks) {
    what <- if (is.null(b$basis)) "no basis given"
            else describeBasis(b$basis)
    cat(sprintf("  %s: %d coefficients, %s%s\n", b$name, length(b$columns), what,
                if (nvar > 1L) sprintf(", weight %.4g", b$weight) else ""))
  }
  invisible(x)
}

describeBasis <- function(basis) {
  r <- signif(basisRange(basis), 4)
  type <- if (inherits(basis, "corvalaneBasis")) "cubic B-spline" else basis$type
  sprintf("%s basis on [%g, %g]", type, r[1L], r[2L])
}

# Dispatch on the form of `data`; the result is always a corvalaneData.
asCurves <- function(data, argvals = NULL, nbasis = NULL, varWeights = "variance") {
  if (is.matrix(data) || is.data.frame(data)) {
    # one variable: varWeights has nothing to weight, but must still be valid
    variableWeights(varWeights, list(NULL), NULL)
    return(curvesFromValues(data, argvals, nbasis))
  }
  if (isFunDataObject(data)) {
    if (!is.null(argvals))
      argError(paste("'argvals' applies only to a matrix of curve values; 'data' is",
                     "a %s object, which holds its own sampling points, so leave it out"),
               class(data)[1L])
    return(curvesFromFunData(data, nbasis, varWeights))
  }
  if (inherits(data, "corvalaneData")) {
    refuseGridArguments(argvals, nbasis, "the result of corvalaneData()")
    if (!identical(varWeights, "variance"))
      warning("'varWeights' is ignored for a corvalaneData: the weights of its ",
              "variables were fixed when it was made", call. = FALSE)
    return(data)
  }
  if (inherits(data, "fd")) {
    refuseGridArguments(argvals, nbasis, "an fd object")
    return(curvesFromFd(list(data), varWeights, single = TRUE))
  }
  if (is.list(data) && length(data) > 0L &&
      all(vapply(data, inherits, logical(1), what = "fd"))) {
    refuseGridArguments(argvals, nbasis, "a list of fd objects")
    return(curvesFromFd(data, varWeights, single = FALSE))
  }
  # a list holding the representation, such as the berkeleyGrowth data set
  if (is.list(data) && all(c("coefs", "basisProd") %in% names(data))) {
    refuseGridArguments(argvals, nbasis, "a list with coefs and basisProd")
    variableWeights(varWeights, list(NULL), NULL)
    # [[ ]]: `$basis` would match `basisProd` partially when there is no basis
    return(corvalaneData(data[["coefs"]], data[["basisProd"]], basis = data[["basis"]]))
  }
  argError(paste("'data' must be an fd object, a list of fd objects, a numeric",
                 "matrix of curve values (one row per curve), a funData or",
                 "multiFunData object, a list with elements coefs and basisProd,",
                 "or the result of corvalaneData(); got an object of class %s%s"),
           paste(class(data), collapse = "/"), vectorHint(data))
}

# 'argvals' and 'nbasis' say how to smooth values sampled on a grid; curves
# that already have a basis would ignore them without a word.
refuseGridArguments <- function(argvals, nbasis, what) {
  given <- c(if (!is.null(argvals)) "'argvals'", if (!is.null(nbasis)) "'nbasis'")
  if (length(given) == 0L) return(invisible())
  argError(paste("%s %s to a matrix of curve values; 'data' is %s, already in",
                 "a basis, so leave %s out (to change the basis, smooth the",
                 "curves again, for example with fda::smooth.basis())"),
           paste(given, collapse = " and "),
           if (length(given) > 1L) "apply only" else "applies only", what,
           if (length(given) > 1L) "them" else "it")
}

# Sampled curves: least-squares cubic B-splines with an exact Gram matrix.
# Curves with missing values are fitted on their observed points.
curvesFromValues <- function(values, argvals, nbasis, name = "curves") {
  values <- checkValueMatrix(values, "data")
  if (nrow(values) < 1L || ncol(values) < 1L)
    argError("'data' must have at least one row (curve) and one column (point)")
  argvals <- gridPoints(values, argvals)
  points <- sort(unique(argvals))
  if (length(points) < 4L)
    argError("'data' must be sampled at 4 or more distinct points ('argvals') to fit cubic splines")
  nbasis <- checkNbasis(nbasis, points)
  basis <- bsplineBasis(range(argvals), nbasis)
  coefs <- if (anyNA(values)) smoothObservedPoints(values, argvals, basis)
           else bsplineSmooth(values, argvals, basis)
  rownames(coefs) <- rownames(values)
  newCurves(coefs, bsplineGram(basis),
            list(block(name, seq_len(nbasis), basis, 1)), argvals = argvals)
}

# The sampling points of a matrix with one row per curve. fda keeps curves in
# columns (points x curves), and such a matrix given as it is would cluster
# the points instead of the curves, so a layout that looks transposed stops.
gridPoints <- function(values, argvals) {
  transposeHint <- paste("'data' must have one row per curve and one column per",
                         "sampling point; if the curves are its columns (as in fda),",
                         "pass t(data)")
  refuseCurvesInColumns(values, argvals, transposeHint)
  if (is.null(argvals)) {
    fromNames <- suppressWarnings(as.numeric(colnames(values)))
    if (length(fromNames) == ncol(values) && all(is.finite(fromNames)))
      return(fromNames)
    if (nrow(values) > ncol(values))
      argError(paste("'data' has more rows (%d) than columns (%d) and no 'argvals': %s;",
                     "if the curves are its rows, give 'argvals', one point per column"),
               nrow(values), ncol(values), transposeHint)
    # Nothing tells which way the matrix holds its curves: say how it was read.
    message(sprintf(paste("'data' read as %d curves (its rows) at %d equally spaced points (its",
                          "columns); if its columns are the curves (as in fda), pass t(data)"),
                    nrow(values), ncol(values)))
    return(seq_len(ncol(values)))
  }
  if (!is.numeric(argvals) || !all(is.finite(argvals)))
    argError("'argvals' must be finite numbers")
  if (length(argvals) != ncol(values)) {
    if (length(argvals) == nrow(values))
      argError("'argvals' has one point per row of 'data' (%d), not per column (%d): %s",
               nrow(values), ncol(values), transposeHint)
    argError("'argvals' must give one point per column of 'data' (%d columns, %d points)",
             ncol(values), length(argvals))
  }
  as.numeric(argvals)
}

# fda's layout in another guise: sampling points as numeric row names, with
# curve names (not numbers) on the columns, or row names that are the given
# argvals. Clustering it as it is would cluster the points.
refuseCurvesInColumns <- function(values, argvals, transposeHint) {
  rowPoints <- suppressWarnings(as.numeric(rownames(values)))
  if (is.null(rownames(values)) || !all(is.finite(rowPoints))) return(invisible())
  colPoints <- suppressWarnings(as.numeric(colnames(values)))
  namedColumns <- !is.null(colnames(values)) && !all(is.finite(colPoints))
  shown <- function(x) paste0(paste(x[seq_len(min(3L, length(x)))], collapse = ", "),
                              if (length(x) > 3L) ", ..." else "")
  # Years as row names and days as column names (MontrealTemp) look the same
  # as points as row names and curves as column names: either reading is told.
  if (is.null(argvals) && namedColumns)
    argError(paste("'data' has numbers as row names (%s) and names as column names (%s), so",
                   "which are its curves is not clear: if its rows are the curves, give",
                   "'argvals', one point per column (%d); if its columns are the curves and",
                   "its row names their points (as in fda), pass t(data)"),
             shown(rownames(values)), shown(colnames(values)), ncol(values))
  if (!is.null(argvals) && length(argvals) == nrow(values) && is.numeric(argvals) &&
      isTRUE(all(abs(rowPoints - argvals) <= 1e-8 * max(abs(argvals), 1))))
    argError("the row names of 'data' are the sampling points 'argvals' (%s): %s",
             shown(rownames(values)), transposeHint)
  invisible()
}

# The number of B-splines: the default, half the points and at most 20, or
# the user's, which must be one that the points determine. The message gives
# the real upper bound, which the spread of the points can put below their
# number.
checkNbasis <- function(nbasis, points) {
  rangeval <- range(points)
  determined <- function(m) fullRankDesign(points, bsplineBasis(rangeval, m))
  noBasis <- function()
    argError(paste("the %d distinct sampling points determine no cubic B-spline",
                   "basis with equally spaced knots; sample the curves at more",
                   "points spread over their range"), length(points))
  if (is.null(nbasis)) {
    nbasis <- max(4L, min(20L, length(points) %/% 2L))
    if (determined(nbasis)) return(nbasis)
    most <- largestNbasis(points, rangeval)
    if (most < 4L) noBasis()
    return(min(nbasis, most))
  }
  if (!isWhole(nbasis) || length(nbasis) != 1L)
    argError("'nbasis' must be a single whole number")
  if (nbasis >= 4 && nbasis <= length(points) && determined(nbasis))
    return(as.integer(nbasis))
  most <- largestNbasis(points, rangeval)
  if (most < 4L) noBasis()
  argError(paste("'nbasis' must be from 4 to %d, the most cubic B-splines with",
                 "equally spaced knots that the %d distinct sampling points",
                 "determine; not %g"), most, length(points), nbasis)
}

# Least squares on each curve's observed points. A curve whose points cannot
# determine the basis stops the conversion, with what the user can do.
smoothObservedPoints <- function(values, argvals, basis) {
  coefs <- bsplineSmoothMissing(values, argvals, basis)
  bad <- attr(coefs, "undetermined")
  attr(coefs, "undetermined") <- NULL
  if (length(bad) == 0L) return(coefs)
  labels <- if (is.null(rownames(values))) as.character(bad) else rownames(values)[bad]
  shown <- paste0(paste(labels[seq_len(min(5L, length(labels)))], collapse = ", "),
                  if (length(bad) > 5L) ", ..." else "")
  patterns <- unique(lapply(bad, function(i) which(!is.na(values[i, ]))))
  most <- min(vapply(patterns, function(obs) largestNbasis(argvals[obs], basis$rangeval),
                     integer(1)))
  remedy <- if (most >= 4L) sprintf("use nbasis = %d or less, drop %s,", most,
                                    if (length(bad) > 1L) "them" else "it")
            else sprintf("drop %s", if (length(bad) > 1L) "them" else "it")
  argError(paste("%d curve%s of 'data' (%s) %s too few observed points to determine",
                 "%d B-splines: %s or smooth each curve on its observed points",
                 "(for example with fda::smooth.basis()) and pass the fd object"),
           length(bad), if (length(bad) > 1L) "s" else "", shown,
           if (length(bad) > 1L) "have" else "has", basis$nbasis, remedy)
}

# fd objects: coefficients are p x n (x variables) there, n x p here. Several
# variables give concatenated coefficients and a block-diagonal Gram matrix.
curvesFromFd <- function(fds, varWeights, single) {
  if (!requireNamespace("fda", quietly = TRUE))
    argError("the fda package is needed for fd objects: install.packages(\"fda\")")
  vars <- list()
  for (i in seq_along(fds)) {
    fdobj <- fds[[i]]
    cf <- fdobj$coefs
    if (is.null(dim(cf))) cf <- matrix(cf, ncol = 1L)
    nv <- if (length(dim(cf)) == 3L) dim(cf)[3L] else 1L
    varNames <- fdVariableNames(fdobj, cf, nv)
    if (!single && !is.null(names(fds)) && nzchar(names(fds)[i]) && nv == 1L)
      varNames <- names(fds)[i]
    for (v in seq_len(nv)) {
      m <- if (length(dim(cf)) == 3L) cf[, , v, drop = TRUE] else cf
      if (is.null(dim(m))) m <- matrix(m, ncol = 1L)
      vars[[length(vars) + 1L]] <- list(name = varNames[v], coefs = t(m),
                                        basis = fdobj$basis,
                                        reps = fdCurveNames(fdobj, cf),
                                        labels = fdAxisNames(fdobj, varNames[v], nv))
    }
  }
  n <- vapply(vars, function(v) nrow(v$coefs), integer(1))
  if (length(unique(n)) != 1L)
    argError("the fd objects in 'data' must hold the same number of curves (they hold %s)",
             paste(n, collapse = ", "))
  for (v in vars)
    if (!all(is.finite(v$coefs)))
      argError(paste("'data' has %d missing or infinite coefficients (variable %s):",
                     "every curve needs all its coefficients; smooth each curve on",
                     "its observed points (for example with fda::smooth.basis()) or",
                     "give the values on a grid, with NA where a curve is not observed"),
               sum(!is.finite(v$coefs)), v$name)
  for (i in seq_along(vars))
    vars[[i]]$gram <- checkGram(fda::eval.penalty(vars[[i]]$basis, 0),
                                sprintf("the Gram matrix of %s", vars[[i]]$name),
                                ncol(vars[[i]]$coefs))
  joinVariables(vars, varWeights)
}

# Several functional variables of the same curves, each a list with name,
# coefs, gram, basis and reps (curve names): concatenated coefficients and a
# block-diagonal Gram matrix, the blocks weighted by varWeights.
joinVariables <- function(vars, varWeights, argvals = NULL) {
  nvar <- length(vars)
  grams <- lapply(vars, `[[`, "gram")
  weights <- variableWeights(varWeights, vars, grams)
  sizes <- vapply(vars, function(v) ncol(v$coefs), integer(1))
  ends <- cumsum(sizes)
  P <- sum(sizes)
  coefs <- do.call(cbind, lapply(vars, `[[`, "coefs"))
  G <- matrix(0, P, P)
  blocks <- vector("list", nvar)
  for (i in seq_len(nvar)) {
    cols <- (ends[i] - sizes[i] + 1L):ends[i]
    G[cols, cols] <- weights[i] * grams[[i]]
    blocks[[i]] <- block(vars[[i]]$name, cols, vars[[i]]$basis, weights[i], vars[[i]]$labels)
  }
  reps <- vars[[1L]]$reps
  rownames(coefs) <- if (length(reps) == nrow(coefs)) reps else NULL
  colnames(coefs) <- NULL
  newCurves(coefs, G, blocks, argvals = argvals)
}

# Names from the dimnames of the coefficients, else from the fdnames (which
# fda fills with placeholders such as "reps 1" when it is given none).
fdVariableNames <- function(fdobj, cf, nv) {
  values <- if (length(dim(cf)) == 3L && !is.null(dimnames(cf)[[3L]])) dimnames(cf)[[3L]]
            else fdobj$fdnames[[3L]]
  if (nv > 1L) {
    if (length(values) == nv) return(as.character(values))
    return(paste0("variable", seq_len(nv)))
  }
  if (length(values) == 1L && nzchar(values)) as.character(values) else "curves"
}

# The axis names an fd object carries: its argument name (fdnames[[1]]) and,
# for one variable, its value name (fdnames[[3]]); several variables are
# named by their variable names.
fdAxisNames <- function(fdobj, varName, nv) {
  one <- function(x) if (is.character(x) && length(x) == 1L && nzchar(x)) x else NULL
  fdn <- fdobj$fdnames
  list(argument = one(fdn[[1L]]), value = if (nv > 1L) varName else one(fdn[[3L]]))
}

fdCurveNames <- function(fdobj, cf) {
  if (!is.null(dimnames(cf)[[2L]])) return(dimnames(cf)[[2L]])
  fdobj$fdnames$reps
}

# Weights of the variables in the inner product <x, y> = sum_j w_j <x_j, y_j>.
# "variance" gives each variable unit total variance, so that a variable in
# large units does not dominate the others.
variableWeights <- function(varWeights, vars, grams) {
  nvar <- length(vars)
  if (is.character(varWeights) && length(varWeights) == 1L &&
      varWeights %in% c("variance", "equal")) {
    if (varWeights == "equal") return(rep(1, nvar))
    if (nvar == 1L) return(1)  # one variable: nothing to balance
    total <- vapply(seq_len(nvar), function(i) {
      centred <- scale(vars[[i]]$coefs, scale = FALSE)
      sum(diag(crossprod(centred) %*% grams[[i]])) / nrow(centred)
    }, numeric(1))
    if (any(!(total > 0)))
      argError("variable %s of 'data' has no variance; use varWeights = \"equal\" or numbers",
               vars[[which(!(total > 0))[1L]]]$name)
    return(1 / total)
  }
  if (!is.numeric(varWeights) || length(varWeights) != nvar ||
      !all(is.finite(varWeights)) || any(varWeights <= 0))
    argError(paste("'varWeights' must be \"variance\", \"equal\" or %d positive",
                   "numbers (one per functional variable)"), nvar)
  as.numeric(varWeights)
}

# Values of the curves of one variable on a grid: an n x length(x) matrix.
evalBlock <- function(blk, coefs, x) {
  B <- if (inherits(blk$basis, "corvalaneBasis")) bsplineEval(blk$basis, x)
       else fda::eval.basis(x, blk$basis)
  coefs %*% t(B)
}

# Points to draw the curves of a variable at (NULL without a basis).
blockGrid <- function(blk, length.out = 201L) {
  if (is.null(blk$basis)) return(NULL)
  r <- basisRange(blk$basis)
  seq(r[1L], r[2L], length.out = length.out)
}
