# The two calls into the compiled code. Everything the user gives is checked
# before (R/checks.R, R/fit-arguments.R and the user functions); the entry
# points check their contract again, for whoever calls them directly.

# One clustering fit from a CorvalaneInput: a CorvalaneOutput.
callEngine <- function(input) .Call(RcorvalaMain, input, methods::new("CorvalaneOutput"))

# The weighted PCA of the curves: a list of the engine's unit-norm
# curve-space scores, the proportions of variance, the eigenvalues and the
# harmonics (basis coefficients).
callPcaEngine <- function(coefs, basisProd, nbComponents, weights) {
  .Call(mfpcaCpp, engineInput(coefs, basisProd), nbComponents, weights)
}
