# Which model forms should corvalane() fit by default, and what makes BIC
# choose too many clusters: every form of a grid (residual, subspace,
# covariance) over K = 1:6 on the labelled sets (the tuning sets only), each
# fit with its criteria and its ARI (bench/studies/results/subspace-choice.rds), then
# sets of forms as corvalane() would choose among them, the form of largest
# BIC for each K and the K of largest BIC, scored on the targets of
# quality.md (bench/studies/results/subspace-choice.md).
#
# The outside of a common subspace (the span of the curves' leading q
# principal components) is one Gaussian for all clusters with the variance
# of each principal component there. The same fits with an isotropic
# outside (one variance for all its dimensions, the model before) differ by
# a constant in the log-likelihood, the same for every K and partition:
# `loglik_iso`, `bic_iso` and `icl_iso` are these fits' criteria under that
# outside, computed here from the curves' spectrum.
#
#   SUBSPACE_SEEDS=1,2,3  SUBSPACE_CORES=6  SUBSPACE_SETS=1,2
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "..", "common.R"))
source(file.path(benchDir, "datasets.R"))

envList <- function(name, default) {
  v <- Sys.getenv(name, "")
  if (!nzchar(v)) return(default)
  trimws(strsplit(v, ",")[[1]])
}
seeds <- as.integer(envList("SUBSPACE_SEEDS", c("1", "2", "3")))
cores <- as.integer(Sys.getenv("SUBSPACE_CORES", "6"))
datasets <- labelledDatasets()
sets <- as.integer(envList("SUBSPACE_SETS", as.character(seq_along(datasets))))

formGrid <- rbind(
  expand.grid(residual = c("free", "common"), subspace = c(1, 0.95, 2, 3, 4, 5, 6, 8, 10),
              covariance = "cluster", stringsAsFactors = FALSE),
  expand.grid(residual = "free", subspace = c(1, 0.95, 2, 3, 5, 8), covariance = "common",
              stringsAsFactors = FALSE))

# The curves' principal variances (divisor n, as the engine's).
spectrum <- function(d) {
  z <- Corvalane:::whitenCoefs(d$coefs, d$basisProd)
  z <- sweep(z, 2, colMeans(z))
  pmax(eigen(crossprod(z) / nrow(z), symmetric = TRUE, only.values = TRUE)$values, 0)
}

# The log-likelihood lost, and the parameters saved, when the outside of a
# q-dimensional common subspace has one variance for all its dimensions
# instead of one per principal component.
isotropicOutside <- function(values, n, q) {
  r <- length(values)
  if (q >= r) return(c(loss = 0, saved = 0))
  tail <- values[(q + 1):r]
  c(loss = n / 2 * ((r - q) * log(mean(tail)) - sum(log(tail))),
    saved = (r - q - 1) + (r - q) * (r - q - 1) / 2)
}

oneCall <- function(d, seed, form, values) {
  set.seed(seed)
  started <- proc.time()[["elapsed"]]
  fit <- tryCatch(corvalane(corvalaneData(d$coefs, d$basisProd), K = 1:6,
                            residual = form$residual, subspace = form$subspace,
                            covariance = form$covariance),
                  error = function(e) NULL)
  seconds <- proc.time()[["elapsed"]] - started
  if (is.null(fit)) return(NULL)
  crit <- criteria(fit)
  n <- nrow(d$coefs)
  rows <- lapply(seq_len(nrow(crit)), function(i) {
    o <- fit@fits[[as.character(crit$K[i])]]
    q <- if (is.null(o) || !length(o@subspace)) length(values) else ncol(o@subspace)
    perDirection <- !is.null(o) && length(o@outsideVar) > 1L
    iso <- if (perDirection) isotropicOutside(values, n, q) else c(loss = 0, saved = 0)
    data.frame(set = d$name, seed = seed, residual = form$residual, subspace = form$subspace,
               covariance = form$covariance, K = crit$K[i], q = q, r = length(values),
               loglik = crit$loglikelihood[i], df = crit$df[i], bic = crit$bic[i],
               icl = crit$icl[i], empty = crit$empty[i], degenerate = crit$degenerate[i] %in% TRUE,
               failed = !is.na(crit$error[i]),
               loglik_iso = crit$loglikelihood[i] - iso[["loss"]],
               bic_iso = crit$bic[i] - 2 * iso[["loss"]] + log(n) * iso[["saved"]],
               icl_iso = crit$icl[i] - 2 * iso[["loss"]] + log(n) * iso[["saved"]],
               ari = if (is.null(o)) NA_real_ else adjustedRand(apply(o@tik, 1, which.max), d$labels),
               dims = crit$dimensions[i], seconds = seconds, trueK = d$K, n = n,
               stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

jobs <- expand.grid(form = seq_len(nrow(formGrid)), seed = seeds, set = sets)
jobs <- jobs[order(-vapply(jobs$set, function(s) nrow(datasets[[s]]$coefs), 1)), ]
spectra <- lapply(datasets, spectrum)
cat(sprintf("%d calls on %d workers\n", nrow(jobs), cores))
started <- Sys.time()
out <- parallel::mclapply(seq_len(nrow(jobs)), function(j) {
  s <- jobs$set[j]
  oneCall(datasets[[s]], jobs$seed[j], formGrid[jobs$form[j], ], spectra[[s]])
}, mc.cores = cores, mc.preschedule = FALSE)
all <- do.call(rbind, out)
cat(sprintf("%.0f s\n", as.numeric(difftime(Sys.time(), started, units = "secs"))))
saveRDS(all, file.path(resultsDir, "subspace-choice.rds"))

# ---- Sets of forms, scored as quality.md scores the default ---------------

# The peers' best ARI and mclust's time per set, from quality.md.
quality <- readLines(file.path(benchResultsDir, "quality.md"))
atK <- qualityTable(quality, "data")
chooseK <- qualityTable(quality[grep("^## The choice of K", quality):length(quality)], "data")
peersOf <- data.frame(set = atK$data, best = as.numeric(gsub("\\*", "", atK$best_peer_ari)),
                      mclust_s = as.numeric(chooseK$mclust_s), default_s = as.numeric(chooseK$corvalane_s),
                      stringsAsFactors = FALSE)

all$ok <- !all$failed & !all$empty & !all$degenerate
all$form <- paste(all$residual, all$subspace, all$covariance)

# corvalane()'s choice among `forms` by the criterion column `crit`: at the
# true K the form of largest criterion, over K the best form of each K, then
# the K of largest criterion; medians over seeds, against the peers.
chooseAmong <- function(forms, crit) {
  y <- all[all$form %in% forms, ]
  one <- lapply(split(y, list(y$set, y$seed), drop = TRUE), function(g) {
    atTrue <- g[g$K == g$trueK[1] & g$ok, ]
    ok <- g[g$ok, ]
    perK <- do.call(rbind, lapply(split(ok, ok$K), function(h) h[which.max(h[[crit]]), ]))
    data.frame(set = g$set[1], seed = g$seed[1], trueK = g$trueK[1],
               ari = if (nrow(atTrue)) atTrue$ari[which.max(atTrue[[crit]])] else NA_real_,
               K = perK$K[which.max(perK[[crit]])],
               seconds = sum(tapply(g$seconds, g$form, `[`, 1)))
  })
  one <- do.call(rbind, one)
  s <- do.call(rbind, lapply(split(one, one$set), function(r) data.frame(
    set = r$set[1], ari = stats::median(r$ari, na.rm = TRUE),
    K = paste(r$K[order(r$seed)], collapse = " "), Kright = all(r$K == r$trueK),
    seconds = stats::median(r$seconds), stringsAsFactors = FALSE)))
  merge(s, peersOf, by = "set")
}

formSetSummary <- function(name, forms, crit, reference) {
  s <- chooseAmong(forms, crit)
  informative <- pmax(s$best, s$ari, na.rm = TRUE) >= 0.3
  # time: the default call's, scaled by these forms' time against the default forms'
  predicted <- s$default_s * s$seconds / reference$seconds[match(s$set, reference$set)]
  data.frame(forms = name, outside = sub("bic_?", "", crit),
             mean_ari = mean(s$ari, na.rm = TRUE),
             within_08 = sprintf("%d of %d", sum(informative & s$ari >= 0.8 * s$best, na.rm = TRUE),
                                 sum(informative)),
             best_or_tied = sum(s$ari >= s$best - 0.01, na.rm = TRUE),
             K_right = sum(s$Kright), simulated_K_right = sum(s$Kright & grepl("simulate", s$set)),
             time_within_2x = sum(predicted / s$mclust_s <= 2), stringsAsFactors = FALSE)
}

formsOf <- function(residual, subspace, covariance = "cluster")
  as.vector(outer(residual, subspace, function(r, s) paste(r, s, covariance)))
both <- c("free", "common")
# the default's forms: their time is the one quality.md measured
defaults <- formsOf(both, 0.95)
reference <- chooseAmong(defaults, "bic")
candidates <- list(
  "95% (the default)" = defaults,
  "whole space and 95% (subspace = \"best\")" = formsOf(both, c(1, 0.95)),
  "whole space" = formsOf(both, 1),
  "whole space, 95% and q = 2, 3, 5" = formsOf(both, c(1, 0.95, 2, 3, 5)),
  "whole space, 95% and q = 5" = formsOf(both, c(1, 0.95, 5)),
  "whole space, 95% and common covariances" = c(formsOf(both, c(1, 0.95)),
                                                formsOf("free", c(1, 0.95), "common")),
  "95% and common covariance" = c(defaults, formsOf("free", 0.95, "common")),
  "q = 2, 3, 5" = formsOf(both, c(2, 3, 5)),
  "q = 3, 5" = formsOf(both, c(3, 5)),
  "q = 2, 3, 5, 6" = formsOf(both, c(2, 3, 5, 6)),
  "q = 2, 3, 5, 8" = formsOf(both, c(2, 3, 5, 8)),
  "q = 2, ..., 10" = formsOf(both, c(2, 3, 4, 5, 6, 8, 10)),
  "q = 2, 3, 5, common residual" = formsOf("common", c(2, 3, 5)),
  "q = 2, 3, 5, 6, common residual" = formsOf("common", c(2, 3, 5, 6)),
  "q = 2, 3, 5 and common covariances there" = c(formsOf(both, c(2, 3, 5)),
                                                  formsOf("free", c(2, 3, 5), "common")),
  "every form" = unique(all$form))
table <- do.call(rbind, lapply(names(candidates), function(nm) rbind(
  formSetSummary(nm, candidates[[nm]], "bic", reference),
  formSetSummary(nm, candidates[[nm]], "bic_iso", reference))))
table$outside[table$outside == ""] <- "per direction"
table$outside[table$outside == "iso"] <- "isotropic"

# BIC's choice of q: which subspace size wins, per set, among q = 2..10.
qChoice <- do.call(rbind, lapply(split(all[all$subspace >= 2 & all$ok & all$K == all$trueK &
                                             all$covariance == "cluster", ], ~ set + seed, drop = TRUE),
  function(g) data.frame(set = g$set[1], seed = g$seed[1], q_bic = g$q[which.max(g$bic)],
                         q_bic_iso = g$q[which.max(g$bic_iso)], q_best_ari = g$q[which.max(g$ari)])))
qSummary <- do.call(rbind, lapply(split(qChoice, qChoice$set), function(r) data.frame(
  set = r$set[1], q_bic = paste(r$q_bic, collapse = " "), q_bic_isotropic = paste(r$q_bic_iso, collapse = " "),
  q_best_ari = paste(r$q_best_ari, collapse = " "))))

writeResults("subspace-choice", c(
  "# Which forms to fit, and how the outside of a common subspace weighs", "",
  paste("Every form over K = 1:6 on the", length(unique(all$set)), "tuning sets, seeds",
        paste(seeds, collapse = ", "), "(the held-out sets are not used). A set of forms is scored",
        "as corvalane() would choose among them (the form of largest BIC per K, then the K of",
        "largest BIC; at the true K the form of largest BIC), against the best peer of quality.md:",
        "`within_08` counts the sets where its ARI at the true K is at least 0.8 times the best",
        "peer's among those where some method reaches 0.3, `best_or_tied` within 0.01, `K_right`",
        "the sets where BIC chose the true K at every seed, `time_within_2x` the sets where the",
        "default call's time, scaled by the forms' own time, stays within 2x of mclust's.",
        "`outside`: the outside of a common subspace with one variance per principal",
        "component there (the model now) or one for all its dimensions (isotropic, before)."),
  "", markdownTable(table), "",
  "## The subspace size BIC prefers", "",
  paste("Per set and seed at the true K, among the subspaces of q = 2, 3, 4, 5, 6, 8, 10",
        "components (own and common residual): the q of largest BIC with either outside, and",
        "the q of largest ARI."),
  "", markdownTable(qSummary)))
