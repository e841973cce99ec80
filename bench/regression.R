# Regression check of the engine's results: fits of the labelled data sets
# with both scorings and the projection scoring's forms, from fixed seeds.
#   Rscript bench/regression.R write   [file]  records the results
#   Rscript bench/regression.R compare [file]  compares against the record
# The record (default build/regression-reference.rds) is made with the code
# before a change and compared after it. The record also holds the same fits
# of the curves perturbed by one rounding error (three draws): how far they
# move is each fit's own sensitivity to rounding, which EM iterations can
# amplify well beyond 1e-16. `compare` fails when a dimension, label or
# iteration count changes, or a log-likelihood (relative) or posterior differs
# by more than 1e-10 and more than that fit's sensitivity.
#   REGRESSION_STARTS=deterministic  only the variants with the k-means start,
#                                    without their random starts (nbInit = 0): a
#                                    change to the random starts leaves these
#                                    unchanged, bit for bit
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))
source(file.path(benchDir, "datasets.R"))

args <- commandArgs(trailingOnly = TRUE)
mode <- if (length(args) >= 1) args[1] else "compare"
file <- if (length(args) >= 2) args[2] else file.path(benchDir, "..", "build", "regression-reference.rds")
tolerance <- 1e-10
if (!mode %in% c("write", "compare")) stop("usage: regression.R write|compare [file]")

# The fits of one data set: random starts (hard and soft, with and without
# increasing dimensions), the k-means start, fixed dimensions, and for the
# projection scoring its common residual and common subspace forms.
variants <- list(
  random = list(nbInit = 3, nbIterInit = 5, nbIteration = 40),
  randomHardIncreasing = list(nbInit = 3, nbIterInit = 5, nbIteration = 40, hard = TRUE,
                              increaseDimension = TRUE),
  kmeans = list(nbInit = 1, nbIterInit = 5, nbIteration = 60, kmeans = TRUE),
  fixed = list(nbInit = 2, nbIterInit = 5, nbIteration = 30, kmeans = TRUE, fixed = 1),
  common = list(nbInit = 1, nbIterInit = 5, nbIteration = 60, kmeans = TRUE,
                commonResidual = TRUE, projectionOnly = TRUE),
  subspace = list(nbInit = 1, nbIterInit = 5, nbIteration = 60, kmeans = TRUE,
                  subspaceVariance = 0.95, projectionOnly = TRUE),
  commonSubspace = list(nbInit = 2, nbIterInit = 5, nbIteration = 60, kmeans = TRUE,
                        commonResidual = TRUE, subspaceVariance = 0.9, projectionOnly = TRUE))

# The k-means start always comes from the unperturbed curves.
fitVariant <- function(set, scoring, v, seed, coefs = set$coefs) {
  set.seed(seed)
  K <- set$K
  startTik <- if (isTRUE(v$kmeans)) kmeansStart(set$coefs, set$basisProd, K)
              else matrix(numeric(0), 0, 0)
  input <- Corvalane:::engineInput(
    coefs, set$basisProd, K = K, thd = 0.2, epsilon = 1e-6, nbInit = v$nbInit,
    nbIterInit = v$nbIterInit, nbIteration = v$nbIteration,
    increaseDimension = isTRUE(v$increaseDimension), hard = isTRUE(v$hard),
    fixedDimension = if (is.null(v$fixed)) numeric(0) else rep(v$fixed, K),
    scoring = scoring, startTik = startTik, commonResidual = isTRUE(v$commonResidual),
    subspaceVariance = if (is.null(v$subspaceVariance)) 1 else v$subspaceVariance)
  out <- tryCatch(.Call(Corvalane:::RcorvalaMain, input, methods::new("CorvalaneOutput")),
                  error = function(e) conditionMessage(e))
  if (is.character(out)) return(list(error = out))
  list(loglikelihood = out@loglikelihood, loglikTotal = out@loglikTotal, tik = out@tik,
       cls = out@cls, dimensions = out@dimensions, V = out@V, proportions = out@proportions,
       bic = out@bic, icl = out@icl, means = out@means, residualVar = out@residualVar)
}

# Every coefficient times 1 +- 2^-52.
perturbed <- function(coefs, seed) {
  set.seed(seed)
  coefs * (1 + 2^-52 * sample(c(-1, 1), length(coefs), replace = TRUE))
}

fitAll <- function(sets, perturbSeed = NULL) {
  results <- list()
  for (s in seq_along(sets)) {
    set <- sets[[s]]
    coefs <- if (is.null(perturbSeed)) set$coefs else perturbed(set$coefs, perturbSeed)
    for (scoring in c("eigenvector", "projection")) {
      for (name in names(variants)) {
        v <- variants[[name]]
        if (isTRUE(v$projectionOnly) && scoring != "projection") next
        key <- paste(set$name, scoring, name, sep = " / ")
        results[[key]] <- fitVariant(set, scoring, v, seed = 100 + s, coefs = coefs)
      }
    }
  }
  results
}

if (identical(Sys.getenv("REGRESSION_STARTS"), "deterministic"))
  variants <- lapply(variants[vapply(variants, function(v) isTRUE(v$kmeans), NA)],
                     function(v) { v$nbInit <- 0; v })
sets <- labelledDatasets()
results <- fitAll(sets)

if (mode == "write") {
  dir.create(dirname(file), showWarnings = FALSE, recursive = TRUE)
  saveRDS(list(fits = results, perturbed = lapply(1:3, function(seed) fitAll(sets, seed))), file)
  nbErrors <- sum(vapply(results, function(r) !is.null(r$error), NA))
  cat(sprintf("recorded %d fits (%d of them errors) in %s\n", length(results), nbErrors, file))
  quit(save = "no")
}

record <- readRDS(file)
reference <- record$fits
# Equal infinities (the path starts at -Inf) are no difference.
relative <- function(a, b) {
  if (length(a) != length(b)) return(Inf)
  d <- ifelse(a == b, 0, abs(a - b) / pmax(1, abs(a)))
  if (length(d) == 0) 0 else max(d)
}
differences <- function(reference, results) do.call(rbind, lapply(names(reference), function(key) {
  a <- reference[[key]]
  b <- results[[key]]
  if (is.null(b)) return(data.frame(fit = key, problem = "missing", loglik = NA, tik = NA))
  if (!is.null(a$error) || !is.null(b$error)) {
    same <- identical(a$error, b$error)
    return(data.frame(fit = key, problem = if (same) "" else "error differs", loglik = 0, tik = 0))
  }
  problem <- c(
    if (!identical(as.numeric(a$dimensions), as.numeric(b$dimensions))) "dimensions",
    if (!identical(as.numeric(a$cls), as.numeric(b$cls))) "labels",
    if (length(a$loglikTotal) != length(b$loglikTotal)) "iterations")
  same <- is.null(problem)
  data.frame(fit = key, problem = paste(problem, collapse = ", "),
             loglik = if (same) max(relative(a$loglikelihood, b$loglikelihood),
                                    relative(a$loglikTotal, b$loglikTotal)) else NA,
             tik = if (same) max(abs(a$tik - b$tik)) else NA)
}))
table <- differences(reference, results)
floors <- lapply(record$perturbed, function(p) differences(reference, p))
floor <- floors[[1]]
floor$loglik <- do.call(pmax, lapply(floors, `[[`, "loglik"))
floor$tik <- do.call(pmax, lapply(floors, `[[`, "tik"))
floor$problem <- do.call(paste0, lapply(floors, `[[`, "problem"))
worst <- table[order(-pmax(table$loglik, table$tik, na.rm = TRUE)), ][1:5, ]
print(worst, row.names = FALSE)
bad <- table$problem != "" |
  !(table$loglik <= pmax(tolerance, floor$loglik, na.rm = TRUE)) |
  !(table$tik <= pmax(tolerance, floor$tik, na.rm = TRUE))
summary <- function(t) sprintf(paste("largest relative difference of the log-likelihoods %.3g,",
                                     "of the posteriors %.3g, %d fits with other dimensions,",
                                     "labels or iteration counts"),
                               max(t$loglik, na.rm = TRUE), max(t$tik, na.rm = TRUE),
                               sum(t$problem != ""))
cat(sprintf("%d fits compared: %s\n", nrow(table), summary(table)))
cat(sprintf("the recorded code on curves perturbed by one rounding error (3 draws): %s\n",
            summary(floor)))
above <- which(pmax(table$loglik, table$tik) > tolerance)
if (length(above))
  print(data.frame(fit = table$fit[above], loglik = table$loglik[above], tik = table$tik[above],
                   loglik_sensitivity = floor$loglik[above], tik_sensitivity = floor$tik[above]),
        row.names = FALSE)
if (any(bad)) {
  print(table[bad, ], row.names = FALSE)
  stop(sum(bad), " fits differ from the record")
}
cat("all fits match the record to", tolerance, "or within their own sensitivity to rounding\n")
