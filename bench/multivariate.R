# Several functional variables per curve: does a variable in large units, or
# in a larger basis, decide the clustering alone? corvalane() with
# varWeights = "variance" (its default: each variable unit total variance)
# and "equal" (the plain sum of the inner products), against mclust on
# functional-PCA scores: 5 pca.fd() scores of each variable side by side, or
# 5 scores of the weighted joint PCA (mfpca(), variance weights). On tuning
# sets only (Canadian weather, whose two variables are tuning sets one by
# one, and simulated sets of this file), never on the held-out ones.
#   MULTIVARIATE_CORES=2   parallel workers (default 2)
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))
source(file.path(benchDir, "datasets.R"))
suppressPackageStartupMessages(library(mclust))

cores <- as.integer(Sys.getenv("MULTIVARIATE_CORES", "2"))
seeds <- 1:3
started <- Sys.time()

# ---- Sets: two variables each, as fd objects smoothed by represent() -------

# Each variable: its curves (list of args/vals), basis size and a factor on
# its values (units).
twoVariableSet <- function(name, labels, vars) {
  fds <- lapply(vars, function(v) {
    curves <- lapply(v$curves, function(x) list(args = x$args, vals = v$scale * x$vals))
    represent(list(name = v$name, curves = curves, labels = labels, nbasis = v$nbasis))$fd
  })
  list(name = name, labels = labels, K = length(unique(labels)),
       fd = stats::setNames(fds, vapply(vars, `[[`, "", "name")))
}

weatherSet <- function(precipScale = 1, precipNbasis = 20) {
  temp <- canadianWeather("Temperature.C")
  prec <- canadianWeather("log10precip")
  what <- c(if (precipScale != 1) sprintf("precipitation x %g", precipScale),
            if (precipNbasis != 20) sprintf("precipitation in %d B-splines", precipNbasis))
  twoVariableSet(paste0("Canadian weather, temperature + log10 precipitation",
                        if (length(what)) paste0(" (", paste(what, collapse = ", "), ")")),
                 temp$labels,
                 list(list(name = "temperature", curves = temp$curves, nbasis = 20, scale = 1),
                      list(name = "precipitation", curves = prec$curves, nbasis = precipNbasis,
                           scale = precipScale)))
}

# Four cells of a 2 x 2 design, 100 curves each: factor A moves variable 1
# (30 points on [0, 1]) by 0.7 t, factor B adds to variable 2 (50 points) a
# bump of height 0.7 at 0.3, so that the four cells need both variables.
# Within a cell, scores of sd 0.5 on cos(pi t) (variable 1) and sin(pi t)
# (variable 2) and point noise of sd 0.1. With `noise2`, factor B is gone and
# variable 2 varies with sd 1.5 on three sines: one informative variable (A,
# K = 2) beside a noisy one.
fourCells <- function(scale2 = 1, nbasis2 = 15, noise2 = FALSE, seed = 1) {
  set.seed(seed)
  t1 <- seq(0, 1, length.out = 30)
  t2 <- seq(0, 1, length.out = 50)
  a <- rep(0:1, each = 200)
  b <- rep(rep(0:1, each = 100), 2)
  one <- lapply(seq_along(a), function(i) {
    x <- sin(2 * pi * t1) + a[i] * 0.7 * t1 + rnorm(1, sd = 0.5) * cos(pi * t1) +
      rnorm(30, sd = 0.1)
    y <- cos(2 * pi * t2) + rnorm(1, sd = 0.5) * sin(pi * t2) + rnorm(50, sd = 0.1) +
      if (noise2) drop(sapply(2:4, function(j) sin(j * pi * t2)) %*% rnorm(3, sd = 1.5))
      else b[i] * 0.7 * exp(-((t2 - 0.3) / 0.1)^2)
    list(list(args = t1, vals = x), list(args = t2, vals = y))
  })
  labels <- if (noise2) a + 1L else 2L * a + b + 1L
  what <- c(if (noise2) "variable 2 noise only", if (scale2 != 1) sprintf("variable 2 x %g", scale2),
            if (nbasis2 != 15) sprintf("variable 2 in %d B-splines", nbasis2))
  twoVariableSet(paste0(if (noise2) "2 groups" else "2 x 2 cells", " (simulated, n = 400",
                        if (length(what)) paste0("; ", paste(what, collapse = ", ")), ")"),
                 labels,
                 list(list(name = "x", curves = lapply(one, `[[`, 1), nbasis = 12, scale = 1),
                      list(name = "y", curves = lapply(one, `[[`, 2), nbasis = nbasis2,
                           scale = scale2)))
}

sets <- list(
  weatherSet(),
  weatherSet(precipScale = 1e3),
  weatherSet(precipNbasis = 40),
  weatherSet(precipScale = 1e3, precipNbasis = 40),
  fourCells(),
  fourCells(scale2 = 1e3),
  fourCells(nbasis2 = 30),
  fourCells(scale2 = 1e3, nbasis2 = 30),
  fourCells(noise2 = TRUE),
  fourCells(noise2 = TRUE, scale2 = 1e-3))

# ---- Methods ----------------------------------------------------------------

# corvalane() on the list of fd objects: the partition at the known K, and
# over K = 1:6 the K its BIC chooses with that fit's partition; with `truth`,
# one fit at the known K started from the true partition alone, which tells
# a start that misses the best partition from a model that prefers another.
oursMulti <- function(d, seed, varWeights, K, truth = FALSE) {
  set.seed(seed)
  fit <- tryCatch(if (truth) corvalane(d$fd, K = K, varWeights = varWeights, start = d$labels,
                                       nbInit = 0)
                  else corvalane(d$fd, K = K, varWeights = varWeights),
                  error = function(e) conditionMessage(e))
  if (is.character(fit))
    return(list(ari = NA_real_, chosenK = NA_integer_, loglik = NA_real_, error = fit))
  crit <- criteria(fit)
  list(ari = adjustedRand(clusters(fit), d$labels), chosenK = fit@K,
       loglik = crit$loglikelihood[crit$chosen %in% TRUE][1])
}

scoresPerVariable <- function(d) do.call(cbind, lapply(d$fd, function(f)
  fda::pca.fd(f, nharm = 5)$scores))
scoresJoint <- function(d) Corvalane::mfpca(d$fd, nbComponents = 5, varWeights = "variance")$scores

mclustOn <- function(scores, d, K) {
  fit <- tryCatch(Mclust(scores, G = K, verbose = FALSE), error = function(e) NULL)
  if (is.null(fit)) return(list(ari = NA_real_, chosenK = NA_integer_))
  list(ari = adjustedRand(fit$classification, d$labels), chosenK = fit$G)
}

methodNames <- c("corvalane, variance weights", "corvalane, equal weights",
                 "mclust, 5 pca.fd scores per variable", "mclust, 5 joint PCA scores")

grid <- rbind(
  expand.grid(set = seq_along(sets), seed = seeds, method = c("variance", "equal"),
              K = c("known", "1:6"), stringsAsFactors = FALSE),
  expand.grid(set = seq_along(sets), seed = NA, method = c("perVariable", "joint"),
              K = c("known", "1:6"), stringsAsFactors = FALSE),
  expand.grid(set = seq_along(sets), seed = 1, method = c("varianceTruth", "equalTruth"),
              K = "known", stringsAsFactors = FALSE))
jobs <- lapply(seq_len(nrow(grid)), function(r) as.list(grid[r, ]))

cat(sprintf("%d jobs on %d workers\n", length(jobs), cores))
results <- parallel::mclapply(jobs, function(j) {
  d <- sets[[j$set]]
  K <- if (j$K == "known") d$K else 1:6
  value <- switch(j$method,
    variance = oursMulti(d, j$seed, "variance", K),
    equal = oursMulti(d, j$seed, "equal", K),
    varianceTruth = oursMulti(d, j$seed, "variance", K, truth = TRUE),
    equalTruth = oursMulti(d, j$seed, "equal", K, truth = TRUE),
    perVariable = mclustOn(scoresPerVariable(d), d, K),
    joint = mclustOn(scoresJoint(d), d, K))
  c(j, value)
}, mc.cores = cores, mc.preschedule = FALSE)
failed <- vapply(results, inherits, logical(1), "try-error")
if (any(failed)) stop("jobs failed: ", paste(unique(unlist(results[failed])), collapse = "; "))

# ---- Tables -----------------------------------------------------------------

methodOf <- c(variance = methodNames[1], equal = methodNames[2], perVariable = methodNames[3],
              joint = methodNames[4])
cell <- function(i, method, K, field) {
  r <- Filter(function(x) x$set == i && x$method == method && x$K == K, results)
  v <- vapply(r, function(x) as.numeric(x[[field]]), numeric(1))
  if (field == "ari") {
    if (all(is.na(v))) NA_real_ else stats::median(v, na.rm = TRUE)
  } else paste(ifelse(is.na(v), "-", v), collapse = ",")
}

# For corvalane(), also the fit started from the true partition: its ARI and
# its log-likelihood less that of the default fit at the known K (median over
# the seeds); a gain > 0 means the default starts missed a better fit.
fromTruth <- function(i, m, field) {
  if (!m %in% c("variance", "equal")) return(NA_real_)
  r <- Filter(function(x) x$set == i && x$method == paste0(m, "Truth"), results)[[1]]
  if (field == "ari") return(r$ari)
  own <- vapply(Filter(function(x) x$set == i && x$method == m && x$K == "known", results),
                function(x) as.numeric(x$loglik), numeric(1))
  r$loglik - stats::median(own, na.rm = TRUE)
}

rows <- do.call(rbind, lapply(seq_along(sets), function(i) do.call(rbind, lapply(names(methodOf), function(m)
  data.frame(set = sets[[i]]$name, K = sets[[i]]$K, method = methodOf[[m]],
             ari_known_K = cell(i, m, "known", "ari"),
             ari_K_by_BIC = cell(i, m, "1:6", "ari"),
             K_by_BIC = cell(i, m, "1:6", "chosenK"),
             ari_from_truth = fromTruth(i, m, "ari"),
             loglik_gain_from_truth = fromTruth(i, m, "loglik"), stringsAsFactors = FALSE)))))
print(rows)

weightsOf <- vapply(sets, function(d) {
  w <- Corvalane:::asCurves(d$fd)$blocks
  w <- vapply(w, `[[`, numeric(1), "weight")
  w[2] / w[1]
}, numeric(1))
errors <- unique(unlist(lapply(results, `[[`, "error")))

bySet <- split(rows, factor(rows$set, levels = unique(rows$set)))
summaryRows <- do.call(rbind, lapply(names(methodOf), function(m) {
  r <- rows[rows$method == methodOf[[m]], ]
  data.frame(method = methodOf[[m]], mean_ari_known_K = mean(r$ari_known_K, na.rm = TRUE),
             mean_ari_K_by_BIC = mean(r$ari_K_by_BIC, na.rm = TRUE),
             stringsAsFactors = FALSE)
}))

seconds <- as.numeric(difftime(Sys.time(), started, units = "secs"))
lines <- c(
  "# Several functional variables: how they are weighted",
  "",
  paste("Two functional variables per curve, on tuning sets only (Canadian weather",
        "from fda, whose variables are tuning sets one by one, and simulated sets of",
        "bench/multivariate.R). corvalane() on the list of the two fd objects with",
        "`varWeights = \"variance\"` (its default: each variable unit total variance) or",
        "`\"equal\"` (the plain sum of the two inner products); mclust on 5 pca.fd()",
        "scores of each variable side by side (10 columns) or on 5 scores of the joint",
        "PCA in the variance-weighted inner product (mfpca()). Adjusted Rand index",
        "(ARI) at the known K, and at the K that BIC chooses over K = 1:6; corvalane()",
        "gives the median over seeds 1, 2, 3 and the K of each seed, mclust (no random",
        "start) one run. For corvalane() also one fit at the known K started from the",
        "true partition alone (`start = labels, nbInit = 0`): its ARI, and its",
        "log-likelihood less the default fit's (median over the seeds); a gain above 0",
        "means that the default starts missed a fit that the model itself prefers."),
  "",
  "## Mean over the sets",
  "",
  markdownTable(summaryRows),
  "")
for (i in seq_along(bySet)) {
  s <- bySet[[i]]
  lines <- c(lines, sprintf("## %s (K = %d)", s$set[1], s$K[1]), "",
             sprintf("Variance weights: variable 2 gets %.3g times the weight of variable 1.",
                     weightsOf[i]), "",
             markdownTable(s[, c("method", "ari_known_K", "ari_K_by_BIC", "K_by_BIC",
                                 "ari_from_truth", "loglik_gain_from_truth")]), "")
}
lines <- c(lines,
  if (length(errors)) c("Errors:", "", paste("-", errors), ""),
  "## This run", "",
  sprintf("%d sets, %d jobs on %d workers, %.0f s.", length(sets), length(jobs), cores, seconds))
writeResults("multivariate", lines)
