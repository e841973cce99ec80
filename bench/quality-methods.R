# The methods compared by quality.R and the tables it writes; functions only
# (quality.R sources this file after common.R and datasets.R).

ari <- function(labels, d) if (is.null(labels)) NA_real_ else adjustedRand(labels, d$labels)
medianOf <- function(x) if (all(is.na(x))) NA_real_ else stats::median(x, na.rm = TRUE)

# Short name of a model form: S (common leading subspace) or F (whole space),
# then c (common residual variance) or f (one per cluster).
formCode <- function(form) paste0(ifelse(grepl("subspace", form), "S", "F"),
                                  ifelse(grepl("common covariance", form), "C",
                                         ifelse(grepl("common residual", form), "c", "f")))

# The rows of a criteria table that the result kept: the chosen form of each K.
keptRows <- function(crit) crit[Corvalane:::bestRowOfEachK(crit), , drop = FALSE]

# corvalane() at the known K; `...` overrides its defaults. A fit that
# fails counts as no partition (NA), with its reason.
oursAt <- function(d, seed, ...) {
  set.seed(seed)
  fit <- tryCatch(corvalane(corvalaneData(d$coefs, d$basisProd), K = d$K, ...),
                  error = function(e) conditionMessage(e))
  if (is.character(fit))
    return(list(ari = NA_real_, empty = NA, converged = NA, form = "error", error = fit))
  crit <- criteria(fit)
  crit <- if (is.logical(crit$chosen)) crit[crit$chosen %in% TRUE, , drop = FALSE] else crit
  list(ari = ari(clusters(fit), d), empty = crit$empty[1L], converged = crit$converged[1L],
       form = formCode(crit$form[1L]))
}

# A cluster with fewer curves (posterior weight) than its d_k + 2
# parameters need, or of dimension 0 holding one curve.
degenerateClusters <- function(output) {
  size <- Corvalane:::clusterWeights(output)
  dims <- as.numeric(output@dimensions)
  sum(size < dims + 2 | (dims == 0 & size < 1.5))
}

# Seconds of one evaluation of `fun()`, repeated when it is too quick for
# the timer.
elapsed <- function(fun) {
  first <- system.time(value <- fun())[["elapsed"]]
  if (first < 0.2) {
    reps <- as.integer(ceiling(0.2 / max(first, 1e-4)))
    first <- system.time(for (r in seq_len(reps)) fun())[["elapsed"]] / reps
  }
  list(seconds = first, value = value)
}

# The default call over K = 1:6: the K it chooses (by BIC, its default
# criterion) and the K of largest ICL, each K's criteria, the smallest
# cluster and the degenerate clusters of each K's fit.
oursK <- function(d, seed) {
  set.seed(seed)
  fit <- corvalane(corvalaneData(d$coefs, d$basisProd), K = 1:6)
  crit <- keptRows(criteria(fit))
  ok <- is.na(crit$error) & !crit$empty & !(crit$degenerate %in% TRUE)
  crit$smallest <- vapply(as.character(crit$K), function(k) {
    o <- fit@fits[[k]]; if (is.null(o)) NA_real_ else min(Corvalane:::clusterWeights(o))
  }, numeric(1))
  crit$degenerate <- vapply(as.character(crit$K), function(k) {
    o <- fit@fits[[k]]; if (is.null(o)) NA_integer_ else degenerateClusters(o)
  }, integer(1))
  list(bic = fit@K, icl = crit$K[ok][which.max(crit$icl[ok])],
       degenerate = any(crit$degenerate[crit$K == fit@K] > 0), criteria = crit,
       clusters = clusters(fit))
}

# Functional-PCA scores by fda, as an mclust user computes them: the first
# 5, or as many as hold 95 % of the variance (2 to 10); for several
# functional variables (a list of fd objects) those of every variable side
# by side.
pcaScores <- function(d, rule = c("5", "95%")) {
  rule <- match.arg(rule)
  if (!inherits(d$fd, "fd"))
    return(do.call(cbind, lapply(d$fd, function(f) pcaScores(list(fd = f), rule))))
  pca <- fda::pca.fd(d$fd, nharm = min(10, nrow(d$fd$coefs), ncol(d$fd$coefs) - 1))
  q <- if (rule == "5") 5 else min(max(2, which(cumsum(pca$varprop) >= 0.95)[1], na.rm = TRUE), 10)
  pca$scores[, seq_len(q), drop = FALSE]
}

mclustAt <- function(rule) function(d, seed) {
  r <- tryCatch(Mclust(pcaScores(d, rule), G = d$K, verbose = FALSE), error = function(e) NULL)
  if (is.null(r)) NULL else r$classification
}

# mclust on 5 scores over G = 1:6: the G of largest BIC and of largest ICL,
# and the best BIC of each G; and the G of largest BIC on the scores holding
# 95 % of the variance.
mclustK <- function(d) {
  scores <- pcaScores(d, "5")
  fit <- Mclust(scores, G = 1:6, verbose = FALSE)
  icl <- mclustICL(scores, G = 1:6, verbose = FALSE)
  bestIcl <- which(icl == max(icl, na.rm = TRUE), arr.ind = TRUE)[1, "row"]
  fit95 <- tryCatch(Mclust(pcaScores(d, "95%"), G = 1:6, verbose = FALSE), error = function(e) NULL)
  list(bic = fit$G, icl = as.integer(rownames(icl)[bestIcl]),
       bic95 = if (is.null(fit95)) NA_integer_ else fit95$G,
       bicByK = apply(fit$BIC, 1, max, na.rm = TRUE), clusters = fit$classification)
}

# EM at the known K from the known partition alone, in the default forms: the
# largest BIC among its fits without an empty or degenerate cluster (NA when
# every form fails or degenerates from there) and its ARI. The search gap of
# a seed is this BIC less that of the default call's fit at the known K: above
# 0, the search stopped below an optimum the model reaches from the labels.
labelsFit <- function(d, seed) {
  set.seed(seed)
  fit <- tryCatch(corvalane(corvalaneData(d$coefs, d$basisProd), K = d$K,
                            start = as.integer(factor(d$labels)), nbInit = 0),
                  error = function(e) NULL)
  if (is.null(fit)) return(list(bic = NA_real_, ari = NA_real_))
  crit <- criteria(fit)
  ok <- Corvalane:::cleanFit(crit)
  list(bic = if (any(ok)) max(crit$bic[ok]) else NA_real_, ari = ari(clusters(fit), d))
}

# Seconds of the default corvalane() over K = 1:6 (median over the seeds)
# and of mclust over G = 1:6 on 5 scores with their pca.fd() (median of
# three timings of the same, deterministic, call); run one set at a time,
# the two calls side by side.
timesOfK <- function(d, seeds) {
  ours <- vapply(seeds, function(s) elapsed(function() {
    set.seed(s)
    corvalane(corvalaneData(d$coefs, d$basisProd), K = 1:6)
  })$seconds, numeric(1))
  theirs <- vapply(1:3, function(i) elapsed(function()
    Mclust(pcaScores(d, "5"), G = 1:6, verbose = FALSE))$seconds, numeric(1))
  c(corvalane = stats::median(ours), mclust = stats::median(theirs))
}

funHddcModels <- c("AkjBkQkDk", "AkjBQkDk", "AkBkQkDk", "ABkQkDk", "AkBQkDk", "ABQkDk")

# funHDDC's six models, each on its own, and the partition of the one of best
# BIC: a call with all six returns no partition as soon as most of them fail,
# even when another succeeded.
funHddcBest <- function(d, seed) {
  fits <- lapply(funHddcModels, function(m) {
    set.seed(seed)
    r <- tryCatch(suppressWarnings(funHDDC(d$fd, K = d$K, model = m, threshold = 0.2,
                                           init = "kmeans", show = FALSE)),
                  error = function(e) NULL)
    if (is.null(r) || is.null(r$class) || !is.finite(r$BIC)) NULL else r
  })
  fits <- Filter(Negate(is.null), fits)
  if (!length(fits)) return(NULL)
  fits[[which.max(vapply(fits, `[[`, numeric(1), "BIC"))]]$class
}

peers <- list(
  funHDDC = funHddcBest,
  funFEM = function(d, seed) {
    if (!inherits(d$fd, "fd")) return(NULL)  # one functional variable only
    set.seed(seed)
    r <- tryCatch(suppressWarnings(funFEM(d$fd, K = d$K)), error = function(e) NULL)
    if (is.null(r)) NULL else r$cls
  },
  mclust5 = mclustAt("5"),
  mclust95 = mclustAt("95%"),
  kmeans = function(d, seed) {
    set.seed(seed)
    kmeans(Corvalane:::whitenCoefs(d$coefs, d$basisProd), d$K, nstart = 20, iter.max = 200)$cluster
  })

# Median ARI at the known K of corvalane() with the options of each row of
# `grid`, on each data set; one job per row and set.
aroundDefaults <- function(grid, datasets, seeds, cores) {
  jobs <- expand.grid(row = seq_len(nrow(grid)), set = seq_along(datasets))
  a <- unlist(parallel::mclapply(seq_len(nrow(jobs)), function(j) {
    o <- as.list(grid[jobs$row[j], , drop = FALSE])
    d <- datasets[[jobs$set[j]]]
    medianOf(sapply(seeds, function(s) do.call(oursAt, c(list(d, s), o))$ari))
  }, mc.cores = cores, mc.preschedule = FALSE))
  m <- matrix(a, nrow(grid), dimnames = list(NULL, vapply(datasets, `[[`, "", "name")))
  data.frame(grid, mean_ari = rowMeans(m, na.rm = TRUE), round(m, 2), check.names = FALSE)
}

defaultsGrid <- function(datasets, seeds, cores) {
  grid <- expand.grid(dimension = c("screeBic", "scree", "bic"),
                      covariance = c("cluster", "best"), thd = c(0.1, 0.2),
                      increaseDimension = c(TRUE, FALSE), stringsAsFactors = FALSE)
  out <- aroundDefaults(grid, datasets, seeds, cores)
  out[order(-out$mean_ari), ]
}

formsAlone <- function(datasets, seeds, cores) {
  grid <- rbind(
    expand.grid(residual = c("free", "common"), subspace = c(1, 0.95, 5), covariance = "cluster",
                stringsAsFactors = FALSE),
    data.frame(residual = "free", subspace = c(1, 0.95), covariance = "common"))
  aroundDefaults(grid, datasets, seeds, cores)
}
