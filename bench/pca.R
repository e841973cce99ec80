# Weighted functional PCA: the package against the direct l x l formulation
# (R's general eigen() on A = G diag(w), where it still runs) and against the
# same maths in plain R (crossprod and a symmetric p x p eigen()).
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))

directPca <- function(X, W, w) {
  w <- w / sum(w)
  Xc <- sweep(X, 2, colSums(X * w))
  A <- tcrossprod(Xc %*% W, Xc) %*% diag(w)
  eigen(A)$values
}
plainRPca <- function(X, W, w) {
  w <- w / sum(w)
  Xc <- sweep(X, 2, colSums(X * w))
  e <- eigen(W, symmetric = TRUE)
  L <- e$vectors %*% diag(sqrt(pmax(e$values, 0)))
  B <- (Xc * sqrt(w)) %*% L
  s <- eigen(crossprod(B), symmetric = TRUE)
  scores <- (Xc %*% L) %*% s$vectors
  scores <- sweep(scores, 2, sqrt(colSums(scores^2)), "/")
  list(values = s$values, scores = scores)
}

rows <- list()
for (l in c(1000, 2000, 10000, 100000)) {
  d <- simulateCurves(l, p = 20)
  w <- rep(1, l)  # equal weights: every curve is kept at every size
  input <- Corvalane:::engineInput(d$coefs, d$basisProd)
  ours <- medianTime(.Call(Corvalane:::mfpcaCpp, input, 20L, w))
  plain <- medianTime(plainRPca(d$coefs, d$basisProd, w))
  direct <- if (l <= 2000) medianTime(directPca(d$coefs, d$basisProd, w), 3) else NA
  res <- .Call(Corvalane:::mfpcaCpp, input, 20L, w)
  agree <- max(abs(res$values - plainRPca(d$coefs, d$basisProd, w)$values)) / res$values[1]
  rows[[length(rows) + 1]] <- data.frame(
    l = l, p = 20, corvalane_s = ours, plainR_s = plain, direct_s = direct,
    plainR_over_corvalane = plain / ours, direct_over_corvalane = direct / ours,
    max_rel_value_diff = agree)
}
tab <- do.call(rbind, rows)
writeResults("pca", c(
  "# Weighted functional PCA (p = 20, 20 components)",
  "",
  "Median elapsed seconds per call (5 measurements; 3 for the direct l x l eigen()), same data and process.",
  "`direct` is the l x l non-symmetric formulation with R's eigen() (LAPACK dgeev);",
  "`plainR` is crossprod plus a symmetric p x p eigen().",
  "",
  markdownTable(tab),
  "",
  sprintf("Time per curve, l = 1e4 -> 1e5: %.2f (1.00 = linear).",
          (tab$corvalane_s[4] / 1e5) / (tab$corvalane_s[3] / 1e4))))
