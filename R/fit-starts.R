# The k-means start: one more start of every fit, after the random ones.

# One-hot posteriors of a k-means partition of the whitened coefficients,
# whose Euclidean distances are the L2 distances of the curves; none (a 0 x 0
# matrix) when not asked for, for K = 1, or when k-means cannot split the
# curves. A time limit that fires inside k-means stops the call, as it
# would anywhere else.
kmeansStartTik <- function(coefs, basisProd, K, wanted) {
  none <- matrix(numeric(0), 0, 0)
  if (!wanted || K < 2L) return(none)
  # k-means squares its distances: near 1 they neither overflow nor
  # underflow, and a power of two changes no decision it takes.
  z <- whitenCoefs(coefs, basisProd)
  z <- z * nearOneFactor(z)
  km <- tryCatch(suppressWarnings(stats::kmeans(z, centers = K, nstart = 10L,
                                                iter.max = 50L)),
                 error = function(e) if (isTimeLimit(e)) stop(e) else NULL)
  if (is.null(km) || length(unique(km$cluster)) < K) return(none)
  tik <- matrix(0, nrow(coefs), K)
  tik[cbind(seq_len(nrow(coefs)), km$cluster)] <- 1
  tik
}
