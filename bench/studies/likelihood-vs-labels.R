# Where Mclust on the 95%-variance scores finds the groups better than
# corvalane() in the same subspace: is it a better optimum of the same model
# (a fault of our starts or EM) or a worse one? In the 95% subspace the model
# with a full covariance per cluster (fixedDimension = q) is a Gaussian
# mixture of unconstrained covariances on the q principal component scores,
# mclust's VVV, plus one Gaussian outside common to all clusters, which does
# not change the partition. Both partitions are refined by mclust's own EM
# for VVV on the same scores, so that their log-likelihoods are of one
# model, and their ARIs are compared.
#
#   LIKELIHOOD_SEEDS=1,2,3
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "..", "common.R"))
source(file.path(benchDir, "datasets.R"))
suppressPackageStartupMessages(library(mclust))

seeds <- as.integer(strsplit(Sys.getenv("LIKELIHOOD_SEEDS", "1,2,3"), ",")[[1]])
sets <- list(represent(controlCharts()), represent(cylinderBellFunnel()), represent(phoneme()),
             growthSet())

# The scores on the leading principal components of the whitened curves
# that hold 95% of the variance (corvalane()'s default subspace).
subspaceScores <- function(d) {
  z <- Corvalane:::whitenCoefs(d$coefs, d$basisProd)
  z <- sweep(z, 2, colMeans(z))
  e <- eigen(crossprod(z) / nrow(z), symmetric = TRUE)
  q <- which(cumsum(e$values) / sum(e$values) >= 0.95 * (1 - 1e-12))[1]
  z %*% e$vectors[, seq_len(q), drop = FALSE]
}

onePartition <- function(scores, labels, z) {
  refined <- mclust::me(scores, modelName = "VVV", z = z)
  c(loglik = refined$loglik,
    ari = mclust::adjustedRandIndex(mclust::map(refined$z), labels))
}

rows <- lapply(sets, function(d) {
  scores <- subspaceScores(d)
  q <- ncol(scores)
  m <- mclust::Mclust(scores, G = d$K, modelNames = "VVV", verbose = FALSE)
  peer <- onePartition(scores, d$labels, m$z)
  ours <- vapply(seeds, function(s) {
    set.seed(s)
    fit <- corvalane(corvalaneData(d$coefs, d$basisProd), K = d$K, fixedDimension = q,
                     residual = "free")
    onePartition(scores, d$labels, fit@tik)
  }, numeric(2))
  data.frame(data = d$name, K = d$K, q = q,
             mclust_loglik = peer[["loglik"]], mclust_ari = peer[["ari"]],
             corvalane_loglik = stats::median(ours["loglik", ]),
             corvalane_ari = stats::median(ours["ari", ]),
             loglik_gain = round(stats::median(ours["loglik", ]) - peer[["loglik"]], 1),
             corvalane_higher = sum(ours["loglik", ] > peer[["loglik"]] + 1e-6),
             stringsAsFactors = FALSE)
})
table <- do.call(rbind, rows)

writeResults("likelihood-vs-labels", c(
  "# A higher likelihood, a worse partition", "",
  paste("The 95%-variance subspace of corvalane() with a full covariance per cluster",
        "(`fixedDimension = q`, `residual = \"free\"`), seeds", paste(seeds, collapse = ", "),
        "(medians), against `Mclust(G = K, modelNames = \"VVV\")` on the same q principal",
        "component scores. Each partition is refined by mclust's EM for VVV on those scores",
        "(`me()`), so that both log-likelihoods are of one model; `loglik_gain`: corvalane's less",
        "mclust's; `corvalane_higher`: the seeds whose optimum has the higher log-likelihood."),
  "", markdownTable(table), "",
  paste("Where corvalane's optimum is the higher one, its worse ARI is the model's, not the",
        "search's: better starts or more EM would move it further from the classes.")))
