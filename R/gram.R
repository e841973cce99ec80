# The L2 geometry of the curves in R: the eigen-decomposition of the Gram
# matrix and its rank, the whitened coordinates, and the exact rescaling by a
# power of two that keeps squares in range. The compiled core whitens with
# the same rank rule (src/model/pca/Whitening.cpp).

# Eigenvalues at or below this share of the largest are rounding errors of a
# singular matrix: the directions they belong to are not in the space. R's
# one rank rule, the engine's fraction (src/model/pca/RankTolerance.h).
gramRankTolerance <- 1e-12

# eigen() of the symmetrised Gram matrix, with `keep` marking the
# eigenvalues above the rank tolerance and `rank` their number.
gramEigen <- function(basisProd, only.values = FALSE) {
  e <- eigen((basisProd + t(basisProd)) / 2, symmetric = TRUE, only.values = only.values)
  e$keep <- e$values > gramRankTolerance * max(e$values)
  e$rank <- sum(e$keep)
  e
}

# L with W = L L' (p x rank), from the eigen-decomposition (W may be singular).
whiteningFactor <- function(basisProd) {
  e <- gramEigen(basisProd)
  e$vectors[, e$keep, drop = FALSE] %*% diag(sqrt(e$values[e$keep]), e$rank)
}

# coefs %*% L with W = L L'; for curves near the ends of the double range
# (beyond 2^256 or below 2^-256) times a power of two that brings them near 1,
# where the product neither overflows nor underflows. Its callers need the
# coordinates up to a common scale only (partitions, shares of variance).
whitenCoefs <- function(coefs, basisProd) {
  scale <- nearOneFactor(coefs)
  if (scale >= 2^-256 && scale <= 2^256) coefs %*% whiteningFactor(basisProd)
  else (coefs * scale) %*% whiteningFactor(basisProd)
}

# The power of two that brings the largest magnitude among `...` near 1 (1
# when they are all 0 or not finite): an exact rescaling, so that squares
# neither overflow nor underflow.
nearOneFactor <- function(...) {
  # range() makes no copy of a large matrix
  largest <- max(vapply(list(...), function(x) if (length(x)) max(abs(range(x))) else 0, 0))
  if (is.finite(largest) && largest > 0) 2^-round(log2(largest)) else 1
}
