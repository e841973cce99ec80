# Curves observed at a few points each, which cannot determine a B-spline
# basis one by one: the forms they come in, turned into one list of their
# points and values, and the decision of corvalane() to fit them with the
# mixture of reduced-rank Gaussian processes (R/fit-sparse.R).

# The sparse forms that the dense path has no reading of: a long data frame
# (columns id, argvals, values; funData's obs, argvals, X), fdapace's lists
# Lt and Ly, or a list of curves each with argvals and values.
isLongCurves <- function(data) {
  if (is.data.frame(data))
    return(all(c("id", "argvals", "values") %in% names(data)) ||
             all(c("obs", "argvals", "X") %in% names(data)))
  if (!is.list(data) || inherits(data, c("fd", "corvalaneData")) || length(data) == 0L) return(FALSE)
  if (all(c("Lt", "Ly") %in% names(data))) return(TRUE)
  all(vapply(data, function(x) is.list(x) && all(c("argvals", "values") %in% names(x)), NA))
}

# A list of the curves' points and values (finite, sorted by point), their
# names, the range they span and, for a matrix, its columns' points.
sparseCurveList <- function(data, argvals = NULL) {
  grid <- NULL  # the sampling points of a matrix of values
  if (inherits(data, "irregFunData")) {
    if (!is.null(argvals))
      argError("'argvals' applies only to a matrix of curve values; an irregFunData object holds its own")
    curves <- Map(function(t, y) list(t = t, y = y), data@argvals, data@X)
    names(curves) <- names(data@X)
  } else if (is.matrix(data) || (is.data.frame(data) && !isLongCurves(data))) {
    values <- checkValueMatrix(data, "data")
    grid <- gridPoints(values, argvals)
    curves <- lapply(seq_len(nrow(values)), function(i) {
      seen <- !is.na(values[i, ])
      list(t = grid[seen], y = values[i, seen])
    })
    names(curves) <- rownames(values)
  } else if (is.data.frame(data)) {
    id <- if ("id" %in% names(data)) data$id else data$obs
    y <- if ("values" %in% names(data)) data$values else data$X
    if (anyNA(id)) argError("'data' has curves without an id")
    ids <- unique(id)
    curves <- lapply(ids, function(i) list(t = data$argvals[id == i], y = y[id == i]))
    names(curves) <- as.character(ids)
  } else if (all(c("Lt", "Ly") %in% names(data))) {
    if (length(data$Lt) != length(data$Ly))
      argError("'data$Lt' and 'data$Ly' must hold the same number of curves")
    curves <- Map(function(t, y) list(t = t, y = y), data$Lt, data$Ly)
    names(curves) <- names(data$Ly)
  } else {
    curves <- lapply(data, function(x) list(t = x$argvals, y = x$values))
    names(curves) <- names(data)
  }
  for (i in seq_along(curves)) {
    t <- curves[[i]]$t
    y <- curves[[i]]$y
    if (!is.numeric(t) || !is.numeric(y) || length(t) != length(y))
      argError("curve %d of 'data' must have as many numeric points (argvals) as values", i)
    seen <- !is.na(y)
    if (!all(is.finite(t[seen])) || !all(is.finite(y[seen])))
      argError("curve %d of 'data' has infinite points or values", i)
    if (!any(seen)) argError("curve %d of 'data' has no observed value", i)
    o <- order(t[seen])
    curves[[i]] <- list(t = as.numeric(t[seen][o]), y = as.numeric(y[seen][o]))
  }
  if (length(curves) < 1L) argError("'data' holds no curve")
  list(curves = curves, names = names(curves),
       rangeval = range(unlist(lapply(curves, `[[`, "t"))),
       grid = grid)
}

# Whether corvalane() fits the sparse model: always, never, or ("auto") when
# the data are in a sparse form or some curve's points cannot determine the
# basis the dense path would smooth it in.
useSparseModel <- function(data, sparse, argvals, nbasis) {
  long <- isLongCurves(data)
  if (sparse == "always") return(TRUE)
  if (sparse == "never") {
    if (long)
      argError(paste("'data' holds curves as points and values (a long data frame or a list",
                     "of curves), which only the model of sparsely observed curves reads:",
                     "use sparse = \"auto\""))
    return(FALSE)
  }
  if (long) return(TRUE)
  valueMatrix <- (is.matrix(data) || is.data.frame(data)) && is.numeric(as.matrix(data))
  if (!(valueMatrix && anyNA(data)) && !inherits(data, "irregFunData")) return(FALSE)
  listed <- tryCatch(sparseCurveList(data, argvals), error = function(e) NULL)
  if (is.null(listed)) return(FALSE)  # the dense path says what is wrong
  points <- sort(unique(unlist(lapply(listed$curves, `[[`, "t"))))
  if (length(points) < 4L) return(FALSE)
  nb <- tryCatch(checkNbasis(nbasis, points), error = function(e) NULL)
  if (is.null(nb)) return(FALSE)
  basis <- bsplineBasis(listed$rangeval, nb)
  patterns <- unique(lapply(listed$curves, `[[`, "t"))
  undetermined <- !vapply(patterns, fullRankDesign, NA, basis = basis)
  if (!any(undetermined)) return(FALSE)
  nbBad <- sum(vapply(listed$curves, function(cv) {
    !fullRankDesign(cv$t, basis)
  }, NA))
  shared <- if (is.null(nbasis)) sparseBasis(listed, NULL)$nbasis else nb
  message(sprintf(paste("%d of %d curves have too few points to determine %d B-splines on their",
                        "own: fitting the model of sparsely observed curves, in %d B-splines",
                        "that they share (sparse = \"never\" refuses them instead)"),
                  nbBad, length(listed$curves), nb, shared))
  TRUE
}

# The basis of sparse curves: `nbasis` B-splines, by default at most 10 (a
# handful of points per curve informs few functions; the curves share them
# through the clusters' covariances), and never more than the pooled points
# determine.
sparseBasis <- function(listed, nbasis) {
  points <- sort(unique(unlist(lapply(listed$curves, `[[`, "t"))))
  if (length(points) < 4L)
    argError("the curves of 'data' are observed at %d distinct points in all; cubic splines need 4 or more",
             length(points))
  if (is.null(nbasis)) {
    nbasis <- max(4L, min(10L, length(points) %/% 2L))
    most <- largestNbasis(points, listed$rangeval)
    if (most < 4L) argError("the pooled points of the curves determine no cubic B-spline basis")
    nbasis <- min(nbasis, most)
  } else {
    nbasis <- checkNbasis(nbasis, points)
  }
  bsplineBasis(listed$rangeval, nbasis)
}

# What the engine reads: the basis' values at every observed point, curve
# after curve, the values and the points per curve.
sparseDesign <- function(listed, basis) {
  t <- unlist(lapply(listed$curves, `[[`, "t"), use.names = FALSE)
  if (any(t < basis$rangeval[1L] | t > basis$rangeval[2L]))
    argError("the curves' points must lie in the fit's range [%g, %g]",
             basis$rangeval[1L], basis$rangeval[2L])
  list(design = bsplineEval(basis, t),
       values = unlist(lapply(listed$curves, `[[`, "y"), use.names = FALSE),
       counts = as.integer(vapply(listed$curves, function(cv) length(cv$t), 1L)))
}
