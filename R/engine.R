# The two calls into the compiled code. Everything the user gives is checked
# before (R/checks.R, R/fit-arguments.R and the user functions); the entry
# points check their contract again, for whoever calls them directly.

# One clustering fit from a CorvalaneInput: a CorvalaneOutput.
callEngine <- function(input) .Call(RcorvalaMain, input, methods::new("CorvalaneOutput"))

# The curves X (coefficients in the fit's basis) scored under the clusters of
# a projection fit, by the engine's E-step and without fitting: the
# posteriors z (with the proportions the fit's posteriors were computed with; rows
# named as the curves, columns 1 to K),
# the cluster of largest posterior (the first among equals) and the log of
# every curve's mixture density. Curves with infinite or missing coefficients
# are refused by the engine.
callScoringEngine <- function(fit, X, threads = 1) {
  input <- engineInput(X, fit@data$basisProd, K = fit@K, threads = threads)
  input@scoreWith <- list(means = fit@means, harmonics = fit@harmonics, V = fit@V,
                          residualVar = fit@residualVar, priorProportions = fit@priorProportions,
                          dimensions = fit@dimensions,
                          subspace = if (length(fit@subspace)) fit@subspace else matrix(0, 0, 0),
                          subspaceCentre = fit@subspaceCentre, outsideVar = fit@outsideVar,
                          outsideHarmonics = fit@outsideHarmonics)
  out <- callEngine(input)
  list(z = out@tik, classification = out@cls, loglik = out@curveLoglik)
}

# The weighted PCA of the curves: a list of the engine's unit-norm
# curve-space scores, the proportions of variance, the eigenvalues and the
# harmonics (basis coefficients).
callPcaEngine <- function(coefs, basisProd, nbComponents, weights) {
  .Call(mfpcaCpp, engineInput(coefs, basisProd), nbComponents, weights)
}
