# Small fixtures and plain-R references shared by the entry-point tests.

twoGroupCurves <- function(n = 40, p = 6, shift = 3, seed = 1) {
  set.seed(seed)
  half <- n %/% 2
  X <- rbind(matrix(rnorm(half * p), half, p),
             matrix(rnorm((n - half) * p, mean = shift), n - half, p))
  G <- crossprod(matrix(rnorm(p * p), p)) / p + diag(0.5, p)
  list(coefs = X, basisProd = G, group = rep(1:2, c(half, n - half)))
}

# Weighted PCA by direct linear algebra: eigen() of the l x l curve-space
# matrix A = G diag(w) on all curves (every weight positive here).
directPca <- function(X, W, weights) {
  w <- weights / sum(weights)
  mu <- colSums(X * w)
  Xc <- sweep(X, 2, mu)
  A <- (Xc %*% W %*% t(Xc)) %*% diag(w)
  e <- eigen(A)
  vectors <- apply(Re(e$vectors), 2, function(v) v / sqrt(sum(v^2)))
  list(values = Re(e$values), varprop = Re(e$values) / sum(Re(e$values)),
       vectors = vectors)
}

# Scree test on decreasing eigenvalues: the smallest c whose later gaps
# (from the (c+1)-th on) are all below thd times the largest gap.
screeDimension <- function(values, thd) {
  v <- pmax(values, 0)
  gaps <- abs(diff(v))
  M <- length(gaps)
  if (M <= 1) return(M)
  for (c in seq_len(M - 1)) if (thd * max(gaps) > max(gaps[(c + 1):M])) return(c)
  M
}

sameUpToSign <- function(a, b, tol) min(max(abs(a - b)), max(abs(a + b))) < tol

newOutput <- function() methods::new("CorvalaneOutput")

runEngine <- function(input, output = newOutput()) .Call(RcorvalaMain, input, output)

# Runs code with every pass over the curves shared among the threads it is
# given, however few its rows (by default a pass gives each thread thousands
# of rows), so that small data test the thread-count invariance.
withThreadsOnSmallData <- function(code) {
  previous <- options(Corvalane.minRowsPerThread = 1)
  on.exit(options(previous))
  code
}
