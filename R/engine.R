# The two calls into the compiled code. Everything the user gives is checked
# before (R/checks.R, R/fit-arguments.R and the user functions); the entry
# points check their contract again, for whoever calls them directly.

# One clustering fit from a CorvalaneInput: a CorvalaneOutput.
callEngine <- function(input) .Call(RcorvalaMain, input, methods::new("CorvalaneOutput"))

# The weighted PCA of the curves: a list of the engine's unit-norm
# curve-space scores, the proportions of variance, the eigenvalues, the
# harmonics (basis coefficients), and what mfpca() returns: the harmonics
# with unit norm and a fixed sign, the curves' scores on them and the mean.
callPcaEngine <- function(coefs, basisProd, nbComponents, weights) {
  # The PCA reads these slots only. Set one by one on an empty object, they
  # cost a small fraction of new() with all of them and its validity check.
  input <- methods::new("CorvalaneInput")
  input@coefs <- coefs
  input@basisProd <- basisProd
  input@K <- 1
  input@thd <- fitOptions()$thd
  .Call(mfpcaCpp, input, nbComponents, weights)
}
