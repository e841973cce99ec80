# Functional PCA of one fd object: mfpca() against fda::pca.fd and against the
# same maths in plain R, at n = 1 000 and 100 000 curves (p = 20 B-splines).
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))
suppressPackageStartupMessages(library(fda))

nharm <- 5

# The PCA of pca.fd (equal weights, centred curves, divisor n) in plain R:
# with G = R'R (Cholesky), the eigenproblem of the covariance operator is
# the symmetric one of R C R', C the covariance of the coefficients, and the
# harmonics are R^-1 times its eigenvectors.
plainPca <- function(coefs, G, nharm) {
  X <- sweep(coefs, 2, colMeans(coefs))
  R <- chol(G)
  B <- X %*% t(R) / sqrt(nrow(X))
  e <- eigen(crossprod(B), symmetric = TRUE)
  harmonics <- backsolve(R, e$vectors[, seq_len(nharm), drop = FALSE])
  list(values = e$values, harmonics = harmonics, scores = X %*% G %*% harmonics)
}

# Largest difference of two score matrices relative to the largest score,
# each column up to its sign.
scoreDiff <- function(a, b) {
  a <- as.matrix(a)
  b <- as.matrix(b)
  d <- vapply(seq_len(ncol(a)), function(j)
    min(max(abs(a[, j] - b[, j])), max(abs(a[, j] + b[, j]))), numeric(1))
  max(d) / max(abs(a))
}

rows <- list()
for (n in c(1000, 100000)) {
  cat("n =", n, "\n")
  d <- simulateCurves(n, p = 20)
  basis <- fda::create.bspline.basis(c(0, 1), nbasis = 20, norder = 4)
  fdobj <- fda::fd(t(d$coefs), basis)
  G <- fda::eval.penalty(basis, 0)  # the exact Gram matrix mfpca() uses for fd input
  input <- Corvalane:::engineInput(d$coefs, G)
  w <- rep(1, n)

  fdaTime <- medianTime(fda::pca.fd(fdobj, nharm = nharm))
  oursTime <- medianTime(mfpca(fdobj, nbComponents = nharm))
  engineTime <- medianTime(.Call(Corvalane:::mfpcaCpp, input, as.integer(nharm), w))
  plainTime <- medianTime(plainPca(d$coefs, G, nharm))

  viaFda <- fda::pca.fd(fdobj, nharm = nharm)
  ours <- mfpca(fdobj, nbComponents = nharm)
  plain <- plainPca(d$coefs, G, nharm)
  # pca.fd's operator is L^-1 J W J, with L the exact Gram matrix and J
  # = inprod(basis, basis) a numerical integration of it; its eigenvalues are
  # those of plain R with J L^-1 J in place of G, which places the whole
  # difference with pca.fd in J.
  J <- fda::inprod(basis, basis)
  plainInprod <- plainPca(d$coefs, J %*% solve(G, J), nharm)
  top <- seq_len(nharm)
  rel <- function(a, b) max(abs(a[top] - b[top])) / a[1]
  rows[[length(rows) + 1]] <- data.frame(
    n = n, p = 20, pca.fd_s = fdaTime, mfpca_s = oursTime, engine_s = engineTime,
    plainR_s = plainTime, pca.fd_over_mfpca = fdaTime / oursTime,
    plainR_over_mfpca = plainTime / oursTime, plainR_over_engine = plainTime / engineTime,
    values_vs_plainR = rel(plain$values, ours$values),
    values_vs_pca.fd = rel(viaFda$values, ours$values),
    pca.fd_vs_plainR_inprod = rel(plainInprod$values, viaFda$values),
    inprod_gram_error = max(abs(J - G)) / max(abs(G)),
    scores_vs_plainR = scoreDiff(plain$scores, ours$scores))
}
tab <- do.call(rbind, rows)

writeResults("pca-peers", c(
  "# Functional PCA against fda::pca.fd and plain R",
  "",
  sprintf(paste("One fd object of `simulateCurves(n, p = 20)` (20 cubic B-splines on [0, 1]),",
                "%d harmonics, equal weights. `pca.fd_s`: `fda::pca.fd(fdobj, nharm = %d)`;",
                "`mfpca_s`: `mfpca(fdobj, nbComponents = %d)` (the whole user call: Gram matrix,",
                "checks, the native PCA, unit-norm harmonics, scores and the harmonics as an fd",
                "object); `engine_s`: the native PCA alone (`.Call`); `plainR_s`: the same maths in",
                "plain R (Cholesky of the Gram matrix, symmetric eigen(), scores). Median elapsed",
                "seconds of 5 measurements, same data and process."), nharm, nharm, nharm),
  "",
  "Agreement, relative to the first eigenvalue (largest score for the scores, up to sign):",
  "`values_vs_plainR` mfpca against plain R with the same exact Gram matrix;",
  "`values_vs_pca.fd` mfpca against pca.fd. pca.fd works with the exact Gram matrix L",
  "and with J = `fda::inprod(basis, basis)`, a numerical integration of the same matrix",
  "(`inprod_gram_error` = max |J - L| / max |L|); its operator L^-1 J W J has the",
  "eigenvalues of plain R with the Gram matrix J L^-1 J, and `pca.fd_vs_plainR_inprod`",
  "compares the two: pca.fd's difference with mfpca comes from J, not from the PCA.",
  "",
  markdownTable(tab),
  "",
  sprintf(paste("mfpca() is %.1fx (n = 1e3) and %.1fx (n = 1e5) faster than pca.fd; the native",
                "PCA alone is %.1fx and %.1fx faster than the plain-R maths. At n = 1e5 the native",
                "PCA is %.0f%% of mfpca()'s time: the rest is its R code."),
          tab$pca.fd_over_mfpca[1], tab$pca.fd_over_mfpca[2], tab$plainR_over_engine[1],
          tab$plainR_over_engine[2], 100 * tab$engine_s[2] / tab$mfpca_s[2])))
