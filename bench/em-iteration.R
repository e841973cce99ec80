# One EM iteration (M-step, E-step, classification, log-likelihood) on
# n = 10 000 curves, p = 20, K = 4: the package against the same iteration in
# plain R on the same data.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))

plainRPcaScores <- function(X, L, w, m) {
  w <- w / sum(w)
  keep <- w > 1e-4
  if (!any(keep)) keep <- w > 0
  Xc <- sweep(X[keep, , drop = FALSE], 2, colSums(X[keep, , drop = FALSE] * w[keep]))
  B <- (Xc * sqrt(w[keep])) %*% L
  s <- eigen(crossprod(B), symmetric = TRUE)
  u <- (Xc %*% L) %*% s$vectors[, seq_len(m), drop = FALSE]
  u <- sweep(u, 2, sqrt(colSums(u^2)), "/")
  scores <- matrix(0, nrow(X), m)
  scores[keep, ] <- u
  list(values = s$values[seq_len(m)], scores = scores)
}
screeDimension <- function(values, thd) {
  v <- pmax(values, 0); gaps <- abs(diff(v)); M <- length(gaps)
  if (M <= 1) return(M)
  for (c in seq_len(M - 1)) if (thd * max(gaps) > max(gaps[(c + 1):M])) return(c)
  M
}
plainRIteration <- function(X, W, tik, thd = 0.2) {
  K <- ncol(tik); m <- min(dim(X))
  e <- eigen(W, symmetric = TRUE)
  L <- e$vectors %*% diag(sqrt(pmax(e$values, 0)))
  logJoint <- matrix(log(colMeans(tik)), nrow(X), K, byrow = TRUE)
  for (k in seq_len(K)) {
    pca <- plainRPcaScores(X, L, tik[, k], m)
    d <- screeDimension(pca$values, thd)
    s <- pca$scores[, seq_len(d), drop = FALSE]
    t <- tik[, k]
    mu <- colSums(s * t) / sum(t)
    v <- colSums(sweep(s, 2, mu)^2 * t) / sum(t)
    logJoint[, k] <- logJoint[, k] + rowSums(dnorm(s, rep(mu, each = nrow(X)),
                                                   rep(sqrt(v), each = nrow(X)), log = TRUE))
  }
  top <- apply(logJoint, 1, max)
  post <- exp(logJoint - top)
  total <- rowSums(post)
  list(tik = post / total, cls = max.col(post, "first"), loglik = sum(top + log(total)))
}

d <- simulateCurves(10000, p = 20, K = 4)

# Per-iteration cost of the package: a fit forced to run every iteration
# (epsilon < 0), with 21 and 1 main iterations; the difference is 20 iterations.
fitWith <- function(nbIteration)
  engineFit(d, K = 4, nbInit = 1, nbIterInit = 1, nbIteration = nbIteration, epsilon = -1)
long <- medianTime(fitWith(21))
short <- medianTime(fitWith(1))
ours <- (long - short) / 20
# The plain-R iteration starts from the posteriors the package's iterations
# work on, so both do the same work (the same curves pass the weight threshold).
set.seed(3)
tikFitted <- fitWith(21)@tik
plain <- medianTime(plainRIteration(d$coefs, d$basisProd, tikFitted))

writeResults("em-iteration", c(
  "# One EM iteration, n = 10 000, p = 20, K = 4",
  "",
  "Median elapsed seconds over 5 measurements, same data and process. The package's",
  "iteration is (fit with 21 iterations - fit with 1) / 20, so start-up and conversion",
  "costs are excluded; the plain-R iteration uses crossprod, symmetric eigen() and dnorm().",
  "",
  markdownTable(data.frame(corvalane_s = ours, plainR_s = plain, plainR_over_corvalane = plain / ours))))
