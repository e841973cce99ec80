# Why BIC adds clusters: the default corvalane(K = 1:6) on the sets where it
# chooses too many, each K's complete-data log-likelihood (posterior-weighted)
# split into its terms: the proportions, the scores on the kept directions,
# the isotropic residual of each cluster and the common outside of a common
# subspace; against them, half the BIC penalty, (df / 2) log n. The gain of
# one more cluster shows which term pays for it.
#
#   KOVER_SETS=2,4,8,13,17 (numbers in labelledDatasets())  KOVER_SEED=1
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "..", "common.R"))
source(file.path(benchDir, "datasets.R"))

datasets <- labelledDatasets()
sets <- as.integer(strsplit(Sys.getenv("KOVER_SETS", "2,4,8,13,16,17"), ",")[[1]])
seed <- as.integer(Sys.getenv("KOVER_SEED", "1"))

# The terms of sum_i sum_k t_ik log(pi_k f_k(x_i)) for one fit, in plain R.
completeTerms <- function(o, z, L) {
  rank <- ncol(L)
  tik <- o@tik
  sub <- length(o@subspace) > 0L
  U <- if (sub) crossprod(L, o@subspace) else diag(rank)
  q <- ncol(U)
  terms <- c(proportions = 0, scores = 0, residual = 0, outside = 0)
  for (k in seq_len(ncol(tik))) {
    w <- tik[, k]
    if (sum(w) <= 0) next
    d <- as.integer(o@dimensions[k])
    mu <- drop(crossprod(L, o@means[k, ]))
    centred <- sweep(z, 2, mu)
    inside <- centred %*% U
    Q <- crossprod(U, crossprod(L, o@harmonics[[k]]))  # q x d, in the subspace's coordinates
    xi <- inside %*% Q
    lambda <- o@V[k, seq_len(d)]
    scoreLog <- if (d > 0) rowSums(sweep(-0.5 * sweep(xi^2, 2, lambda, "/"), 2,
                                         0.5 * log(2 * pi * lambda))) else 0
    b <- o@residualVar[k]
    r2 <- rowSums(inside^2) - if (d > 0) rowSums(xi^2) else 0
    residualLog <- if (d < q && b > 0) -(q - d) / 2 * log(2 * pi * b) - r2 / (2 * b) else 0
    terms[["proportions"]] <- terms[["proportions"]] + sum(w) * log(o@proportions[k])
    terms[["scores"]] <- terms[["scores"]] + sum(w * scoreLog)
    terms[["residual"]] <- terms[["residual"]] + sum(w * residualLog)
  }
  if (sub) {
    c0 <- drop(crossprod(L, o@subspaceCentre))
    out <- sweep(z, 2, c0)
    v <- o@outsideVar
    terms[["outside"]] <- if (length(o@outsideHarmonics)) {
      s <- out %*% crossprod(L, o@outsideHarmonics)
      sum(-0.5 * (nrow(z) * sum(log(2 * pi * v)) + sum(sweep(s^2, 2, v, "/"))))
    } else {
      out2 <- rowSums(out^2) - rowSums((out %*% U)^2)
      sum(-(rank - q) / 2 * log(2 * pi * v) - out2 / (2 * v))
    }
  }
  terms
}

lines <- c("# Why BIC adds clusters", "",
           paste("The default `corvalane(K = 1:6)` at seed", seed, "on sets where it chose too many",
                 "clusters. Per K (the form BIC kept): the complete-data log-likelihood",
                 "sum_i sum_k t_ik log(pi_k f_k(x_i)) split into its terms, and half the BIC",
                 "penalty; `gain`: each term's change from K - 1, `pays`: whether the total gain",
                 "beats the added half-penalty."))
for (s in sets) {
  d <- datasets[[s]]
  set.seed(seed)
  fit <- corvalane(corvalaneData(d$coefs, d$basisProd), K = 1:6)
  crit <- criteria(fit)
  crit <- crit[Corvalane:::bestRowOfEachK(crit), ]
  # L with W = L L': the whitening of the identity's rows
  L <- whitenedCoordinates(diag(nrow(d$basisProd)), d$basisProd)
  z <- d$coefs %*% L
  n <- nrow(z)
  rows <- do.call(rbind, lapply(seq_len(nrow(crit)), function(i) {
    # the kept form of the K, with its posteriors
    o <- selectK(fit, crit$K[i])
    t <- completeTerms(o, z, L)
    data.frame(K = crit$K[i], form = crit$form[i], dims = crit$dimensions[i],
               proportions = t[["proportions"]], scores = t[["scores"]],
               residual = t[["residual"]], outside = t[["outside"]], total = sum(t),
               half_penalty = crit$df[i] * log(n) / 2)
  }))
  gains <- rbind(NA, apply(rows[, c("proportions", "scores", "residual", "outside", "total", "half_penalty")],
                           2, diff))
  colnames(gains) <- paste0("gain_", c("prop", "scores", "resid", "outside", "total", "penalty"))
  table <- cbind(rows, round(gains, 1))
  table$pays <- c(NA, gains[-1, "gain_total"] > gains[-1, "gain_penalty"])
  lines <- c(lines, "", sprintf("## %s (true K = %d, BIC chose %d)", d$name, d$K, fit@K), "",
             markdownTable(table, digits = 6))
}
writeResults("k-overselection", lines)
