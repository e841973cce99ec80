# Data-driven sizes of the common subspace and other rules of choice among
# the model forms, scored on the fits of bench/studies/subspace-choice.R (its .rds:
# every form over K = 1:6 on the tuning sets, seeds 1, 2, 3) as quality.md
# scores the default: no new fit, so any rule can be tried in seconds on the
# same fits. A rule gives, per set and K, the forms corvalane() would fit; among
# them it keeps per K the form of largest `crit`, then the K of largest
# `kcrit`. Rules that need the data themselves (the curves' spectrum) are
# scored from the q they give, through the fits of that q.
#
#   Rscript bench/studies/subspace-rules.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "..", "common.R"))

fits <- readRDS(file.path(resultsDir, "subspace-choice.rds"))
fits$ok <- !fits$failed & !fits$empty & !fits$degenerate
fits$form <- paste(fits$residual, fits$subspace, fits$covariance)

quality <- readLines(file.path(benchResultsDir, "quality.md"))
atK <- qualityTable(quality, "data")
bestPeer <- setNames(as.numeric(gsub("\\*", "", atK$best_peer_ari)), atK$data)
chooseK <- qualityTable(quality[grep("^## The choice of K", quality):length(quality)], "data")
mclustSeconds <- setNames(as.numeric(chooseK$mclust_s), chooseK$data)
defaultSeconds <- setNames(as.numeric(chooseK$corvalane_s), chooseK$data)

# The clustering gain of a fit: its BIC less the BIC of one cluster in the
# same subspace and covariance form (a density that BIC prefers for its
# shape alone gains nothing over one cluster of that shape).
oneCluster <- fits[fits$K == 1 & fits$ok, ]
oneCluster <- oneCluster[order(-oneCluster$bic), ]
oneKey <- with(oneCluster, paste(set, seed, subspace, covariance))
oneCluster <- oneCluster[!duplicated(oneKey), ]
fits$gain <- fits$bic - oneCluster$bic[match(with(fits, paste(set, seed, subspace, covariance)),
                                             with(oneCluster, paste(set, seed, subspace, covariance)))]

# q of the 95% subspace, per set, and the grid of fixed q.
q95 <- with(fits[fits$subspace == 0.95, ], tapply(q, set, `[`, 1))
qGrid <- sort(unique(fits$subspace[fits$subspace >= 2]))
# q of largest BIC of one cluster with an isotropic outside: probabilistic
# PCA's own choice of dimension, per set (seed 1), among 95% and the grid.
qPpca <- with(fits[fits$K == 1 & fits$residual == "free" & fits$covariance == "cluster" &
                     fits$subspace != 1 & fits$ok & fits$seed == 1, ],
              tapply(seq_along(set), set, function(i) q[i][which.max(bic_iso[i])]))

both <- function(subspace, covariance = "cluster")
  as.vector(outer(c("free", "common"), subspace, function(r, s) paste(r, s, covariance)))
# The forms of subspace size q: the 95% forms when q is theirs, else the grid's nearest.
formsOfSize <- function(set, q) {
  if (q == q95[[set]]) return(both(0.95))
  both(qGrid[which.min(abs(qGrid - q))])
}

# `kForms`, when given, are the forms whose BIC chooses K instead (a choice
# in two stages: K in one family of forms, the partition at K in another).
scoreRule <- function(name, formsOf, crit = "bic", kcrit = crit, kForms = NULL) {
  one <- lapply(split(fits, list(fits$set, fits$seed), drop = TRUE), function(g) {
    among <- function(formsOf) {
      allowed <- lapply(setNames(nm = unique(g$K)), function(k) formsOf(g$set[1], k))
      g[mapply(function(f, k) f %in% allowed[[as.character(k)]], g$form, g$K), ]
    }
    forK <- if (is.null(kForms)) NULL else among(kForms)
    g <- among(formsOf)
    timed <- rbind(g, forK)
    seconds <- sum(tapply(timed$seconds, timed$form, `[`, 1))
    g <- g[g$ok, ]
    atTrue <- g[g$K == g$trueK[1], ]
    if (!is.null(forK)) {
      g <- forK[forK$ok, ]
      kcrit <- crit <- "bic"
    }
    perK <- do.call(rbind, lapply(split(g, g$K), function(h) h[which.max(h[[crit]]), ]))
    data.frame(set = g$set[1], seed = g$seed[1], trueK = g$trueK[1],
               ari = if (nrow(atTrue)) atTrue$ari[which.max(atTrue[[crit]])] else NA_real_,
               K = perK$K[which.max(perK[[kcrit]])], seconds = seconds)
  })
  one <- do.call(rbind, one)
  s <- do.call(rbind, lapply(split(one, one$set), function(r) data.frame(
    set = r$set[1], ari = stats::median(r$ari, na.rm = TRUE), Kright = all(r$K == r$trueK),
    seconds = stats::median(r$seconds), stringsAsFactors = FALSE)))
  s$best <- bestPeer[s$set]
  informative <- pmax(s$best, s$ari, na.rm = TRUE) >= 0.3
  list(name = name, sets = s, informative = informative)
}

summariseRule <- function(r, reference) {
  s <- r$sets
  predicted <- defaultSeconds[s$set] * s$seconds / reference$seconds[match(s$set, reference$set)]
  data.frame(rule = r$name, mean_ari = mean(s$ari, na.rm = TRUE),
             within_08 = sprintf("%d of %d", sum(r$informative & s$ari >= 0.8 * s$best, na.rm = TRUE),
                                 sum(r$informative)),
             best_or_tied = sum(s$ari >= s$best - 0.01, na.rm = TRUE),
             K_right = sum(s$Kright), simulated_K_right = sum(s$Kright & grepl("simulate", s$set)),
             time_within_2x = sum(predicted / mclustSeconds[s$set] <= 2), stringsAsFactors = FALSE)
}

rules <- c(
  list(scoreRule("95% (the default)", function(set, K) both(0.95))),
  lapply(2:6, function(m) scoreRule(sprintf("max(q95, %d): at least %d components", m, m),
                                    function(set, K) formsOfSize(set, max(q95[[set]], m)))),
  list(scoreRule("95% or q = 5, by BIC per K", function(set, K) both(c(0.95, 5))),
       scoreRule("95%, q = 3 or 5, by BIC per K", function(set, K) both(c(0.95, 3, 5))),
       scoreRule("95%, q = 2, 3 or 5, by clustering gain per K", function(set, K) both(c(0.95, 2, 3, 5)),
                 "gain", "bic"),
       scoreRule("95%, q = 2, ..., 10, by clustering gain per K",
                 function(set, K) both(c(0.95, qGrid)), "gain", "bic"),
       scoreRule("q of probabilistic PCA's BIC (one cluster)",
                 function(set, K) formsOfSize(set, qPpca[[set]])),
       scoreRule("95% and common covariance, by ICL", function(set, K)
         c(both(0.95), "free 0.95 common"), "icl"),
       scoreRule("95%, q = 2, 3, 5 and common covariances, by ICL", function(set, K)
         c(both(c(0.95, 2, 3, 5)), paste("free", c(0.95, 2, 3, 5), "common")), "icl"),
       scoreRule("95% and whole-space common covariance", function(set, K)
         c(both(0.95), "free 1 common"))),
  list(scoreRule("K by 95%, the partition among q = 2, 3, 5", function(set, K) both(c(2, 3, 5)),
                 kForms = function(set, K) both(0.95)),
       scoreRule("K by 95%, the partition among q = 2, 3, 5 and common covariances there",
                 function(set, K) c(both(c(2, 3, 5)), paste("free", c(2, 3, 5), "common")),
                 kForms = function(set, K) both(0.95))),
  lapply(-1:1, function(m) scoreRule(sprintf("max(q95, K %s %d): room for the K means",
                                             if (m < 0) "-" else "+", abs(m)),
                                     function(set, K) formsOfSize(set, max(q95[[set]], K + m)))))
reference <- rules[[1]]$sets
table <- do.call(rbind, lapply(rules, summariseRule, reference = reference))

# Per set: the default's ARI at the true K and the rules' that change it most.
perSet <- data.frame(set = reference$set, best_peer = reference$best,
                     default = reference$ari, q95 = as.integer(q95[reference$set]),
                     q_ppca = as.integer(qPpca[reference$set]))
for (r in rules[c(2, 5, 8)]) perSet[[r$name]] <- r$sets$ari[match(perSet$set, r$sets$set)]
names(perSet)[6:8] <- c("at_least_2", "at_least_5", "q95_3_5_bic")

writeResults("subspace-rules", c(
  "# Rules for the size of the common subspace, scored on the fits of subspace-choice", "",
  paste("The fits of bench/studies/subspace-choice.R (every form over K = 1:6 on the",
        length(unique(fits$set)), "tuning sets, seeds 1, 2, 3) scored per rule as quality.md",
        "scores the default: at the true K the form of largest criterion (BIC unless said),",
        "over K the best form of each K then the K of largest BIC. `q95`: the components",
        "holding 95% of the variance; a rule of q not in the grid of fits (2, 3, 4, 5, 6, 8,",
        "10) takes the nearest. Clustering gain: a fit's BIC less that of one cluster of the",
        "same form. `time_within_2x` scales the default's time by the forms' own time (in two",
        "stages, both families over all K: an upper bound, the second stage needing one K)."),
  "", markdownTable(table), "",
  "## Per set", "",
  "ARI at the true K, median over seeds: the default, q of at least 2 and of at least 5 components, and 95%, q = 3 or 5 by BIC.",
  "", markdownTable(perSet, digits = 2)))
