# The calls into the compiled code: the clustering entry point for a fit, and
# one routine per other operation, each with its own arguments (src/init.cpp).
# Everything the user gives is checked before (R/checks.R, R/fit-arguments.R
# and the user functions); the routines check their arguments again, for
# whoever calls them directly. Their errors are conditions of class
# "corvalaneInputError" (an argument refused) or "corvalaneFitError" (the
# computation failed), both "corvalaneError", some with a class of their own
# in front ("corvalaneNonFiniteCurvesError", "corvalaneNoFiniteStartError",
# "corvalaneMemoryError").

# One clustering fit from a CorvalaneInput: a CorvalaneOutput.
# The entry point writes into its own copy of the output object.
callEngine <- function(input) .Call(RcorvalaMain, input, emptyObject("CorvalaneOutput"))

# The curves X (coefficients in the fit's basis) scored under the clusters of
# a projection fit, by the engine's E-step and without fitting: the
# posteriors z (with the proportions the fit's posteriors were computed with; rows
# named as the curves, columns 1 to K),
# the cluster of largest posterior (the first among equals) and the log of
# every curve's mixture density. Curves with infinite or missing coefficients
# are refused by the engine (class "corvalaneNonFiniteCurvesError"). `fit`
# may be a raw fit (a CorvalaneOutput), with the Gram matrix given.
callScoringEngine <- function(fit, X, threads = 1, basisProd = fit@data$basisProd) {
  parameters <- list(means = fit@means, harmonics = fit@harmonics, V = fit@V,
                     residualVar = fit@residualVar, priorProportions = fit@priorProportions,
                     dimensions = fit@dimensions,
                     subspace = if (length(fit@subspace)) fit@subspace else matrix(0, 0, 0),
                     subspaceCentre = fit@subspaceCentre, outsideVar = fit@outsideVar,
                     outsideHarmonics = fit@outsideHarmonics)
  out <- .Call(RcorvalaScore, X, basisProd, parameters, threads)
  list(z = out$tik, classification = out$cls, loglik = out$curveLoglik)
}

# The curves checked and whitened, once for every fit of a corvalane() call,
# for each share of the variance in `shares` that a form's common subspace
# holds (1: none): an external pointer that a CorvalaneInput carries in its
# slot curveCache. A fit of other curves ignores it. Forked workers read the
# parent's; a worker of another process receives a pointer without an
# address, and its fits whiten the curves themselves, as without it.
curveCache <- function(coefs, basisProd, shares, threads) {
  .Call(RcorvalaCurveCache, coefs, basisProd, as.numeric(shares), as.integer(threads))
}

# Frees the memory of a cache (or does nothing for NULL): R, which did not
# allocate it, would free it only at some later collection.
releaseCurveCache <- function(cache) {
  if (!is.null(cache)) .Call(RcorvalaReleaseCurveCache, cache)
  invisible()
}

# The labels (1 to K) of the best of the k-means starts whose initial
# centres are `starts`, on the rows of `points`, with at most `iterations`
# iterations each; NULL when a start fails as stats::kmeans() would stop.
callKmeansEngine <- function(points, starts, iterations, threads) {
  .Call(RcorvalaKMeans, points, starts, iterations, threads)
}

# The labels (an n x length(sizes) matrix) of every row of `coefs`' nearest
# centre in each of the partitions whose centres are given as `products` and
# `offsets` (see extendStarts()), `sizes` centres each.
callNearestCentres <- function(coefs, products, offsets, sizes, threads) {
  .Call(RcorvalaNearestCentres, coefs, products, offsets, sizes, threads)
}

# The mean squared L2 norms of the centred curves (`spread`) and of the
# curves (`size`), and `scales`, the number of curves whose largest
# coefficient has each binary exponent (named by the exponent), in one pass
# over them and without a copy.
callCurveMoments <- function(coefs, basisProd) {
  out <- .Call(RcorvalaCurveMoments, coefs, basisProd)
  names(out$scales) <- seq(-1074L, length.out = length(out$scales))
  out
}

# Curves observed at few points (`curves`: the list of sparseDesign()) fitted
# by the mixture of reduced-rank Gaussian processes, one list per form and
# dimension; `options` holds K, nbInit, nbIterInit, nbIteration, epsilon,
# hard, threads, dimensions, startDimension, kmeansStart and
# commonCovariance, `starts` the user's starts (posteriors or labels).
callSparseFit <- function(curves, basisProd, options, starts = list()) {
  .Call(RcorvalaSparseFit, curves, basisProd, options, starts)
}

# The same curves scored under such a fit's parameters (`fit`): one list.
callSparseScore <- function(curves, basisProd, fit) .Call(RcorvalaSparseScore, curves, basisProd, fit)

# The weighted PCA of the curves: a list of the engine's unit-norm
# curve-space scores, the proportions of variance, the eigenvalues, the
# harmonics (basis coefficients), and what mfpca() returns: the harmonics
# with unit norm and a fixed sign, the curves' scores on them and the mean.
callPcaEngine <- function(coefs, basisProd, nbComponents, weights) {
  .Call(RcorvalaPca, coefs, basisProd, nbComponents, weights)
}
