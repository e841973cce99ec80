# Curves held by the funData package: funData (curves sampled on a common
# grid), irregFunData (each curve on its own points) and multiFunData (several
# functional variables of the same curves). They carry no basis, so each
# variable is smoothed into cubic B-splines like a matrix of values, missing
# points left out curve by curve.

isFunDataObject <- function(x) {
  inherits(x, c("funData", "irregFunData", "multiFunData"))
}

curvesFromFunData <- function(data, nbasis, varWeights) {
  if (!inherits(data, "multiFunData"))
    return(funDataCurves(data, nbasis, "curves"))
  elements <- data@.Data
  nvar <- length(elements)
  if (nvar == 0L) argError("'data' is a multiFunData object without any element")
  if (!is.null(nbasis) && !(length(nbasis) %in% c(1L, nvar)))
    argError(paste("'nbasis' must be one number for all functional variables, or one",
                   "per element of the multiFunData object (%d); it has %d"),
             nvar, length(nbasis))
  varNames <- names(data)
  if (is.null(varNames) || any(!nzchar(varNames))) varNames <- paste0("variable", seq_len(nvar))
  vars <- lapply(seq_len(nvar), function(i) {
    nb <- if (is.null(nbasis)) NULL else rep_len(nbasis, nvar)[i]
    d <- funDataCurves(elements[[i]], nb, varNames[i])
    list(name = varNames[i], coefs = d$coefs, gram = d$basisProd,
         basis = d$blocks[[1L]]$basis, reps = rownames(d$coefs))
  })
  n <- vapply(vars, function(v) nrow(v$coefs), integer(1))
  if (length(unique(n)) != 1L)
    argError(paste("the elements of the multiFunData object must hold the same",
                   "number of curves (they hold %s)"), paste(n, collapse = ", "))
  joinVariables(vars, varWeights)
}

# One functional variable as a matrix of values, one row per curve, NA where
# a curve has no value.
funDataCurves <- function(x, nbasis, name) {
  if (inherits(x, "irregFunData")) {
    sampled <- irregularValues(x)
    d <- curvesFromValues(sampled$values, sampled$grid, nbasis, name)
    d$argvals <- sampled$points
    return(d)
  }
  if (!inherits(x, "funData"))
    argError("the elements of a multiFunData object must be funData or irregFunData objects")
  if (length(x@argvals) != 1L)
    argError(paste("funData objects on a %d-dimensional domain (images) cannot be",
                   "clustered; only curves, with one argument, can"), length(x@argvals))
  values <- x@X
  dim(values) <- dim(x@X)[1:2]
  dimnames(values) <- list(dimnames(x@X)[[1L]], NULL)
  curvesFromValues(values, x@argvals[[1L]], nbasis, name)
}

# An irregFunData object as a matrix of values, one row per curve, on one
# grid holding each point as many times as some curve observes it: a curve's
# k-th observation of a point goes in that point's k-th column, so least
# squares weighs every observation; NA where a curve has none.
irregularValues <- function(x) {
  points <- sort(unique(unlist(x@argvals)))
  at <- lapply(x@argvals, match, points)
  most <- integer(length(points))
  for (a in at) most <- pmax(most, tabulate(a, length(points)))
  firstColumn <- cumsum(c(1L, most))[seq_along(points)]
  values <- matrix(NA_real_, length(x@X), sum(most), dimnames = list(names(x@X), NULL))
  for (i in seq_along(x@X)) {
    occurrence <- stats::ave(seq_along(at[[i]]), at[[i]], FUN = seq_along)
    values[i, firstColumn[at[[i]]] + occurrence - 1L] <- x@X[[i]]
  }
  list(values = values, grid = rep(points, most), points = points)
}
