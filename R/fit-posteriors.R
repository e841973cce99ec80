# The posteriors of the fits of a call. Of the n x K posteriors of every K
# and form, a result keeps those of its chosen fit only: each other fit
# keeps its parameters, its labels and its clusters' weights, and its
# posteriors are the E-step of its parameters on the fit's own curves (the
# scoring predict() runs), computed again when asked for. The 11 fits of
# K = 1:6 in two forms would hold posteriors twice the size of the
# coefficients of 20 basis functions.

# A raw fit of the projection scoring without its posteriors, with what the
# criteria and the moves read of them kept: the total posterior weight of
# each cluster, and the labels as integers (half the size of doubles). The
# eigenvector scoring has no E-step outside its fit: its fits keep theirs,
# as do fits whose variances the E-step cannot score (0, or beyond double
# precision at the fit's scale; see checkVarianceRange()).
withoutPosteriors <- function(fit) {
  if (is.null(fit) || !nrow(fit@tik)) return(fit)
  fit@cls <- as.integer(fit@cls)
  if (!length(fit@means) || !scorable(fit)) return(fit)
  # tests only: every fit as the engine made it, to compare with
  if (isTRUE(getOption("Corvalane.allPosteriors"))) return(fit)
  fit@clusterWeights <- colSums(fit@tik)
  fit@tik <- matrix(numeric(0), 0L, ncol(fit@tik))
  fit
}

# A result of fitFromStarts() whose fit no longer holds its posteriors: the
# moves need of them only the merged partitions (`merges`), and the call
# returns them for its chosen fit alone. A result already without them is
# returned as it is.
withoutResultPosteriors <- function(r, coefs, options) {
  fit <- r$fit
  if (is.null(fit) || !nrow(fit@tik) || !is.null(r$merges)) return(r)
  # (taken only where a move uses them: at 10^6 curves the entropies of
  # every pair leave some 1.5 x the curves' size of garbage)
  used <- is.null(options$mergesUsedAt) || r$K %in% options$mergesUsedAt
  r$merges <- if (movesAsked(options) && used)
    mergeStarts(fit, predictThreads(options, nrow(fit@tik))) else list()
  r$fit <- withoutPosteriors(fit)
  rm(fit)
  releaseFitTemporaries(coefs)
  r
}

# A fit leaves garbage of the size of its posteriors (the engine's result,
# the merged partitions): collected as the fit ends, so that the next fit
# reuses that memory rather than adding to it. With many curves a full
# collection (some 30 ms) is far shorter than the fit; below, a minor one
# (under a millisecond) frees what is still young; `full = FALSE` asks for
# the minor one only, for garbage that no collection has met yet.
releaseFitTemporaries <- function(coefs, full = TRUE) {
  size <- as.numeric(nrow(coefs)) * ncol(coefs)
  if (size >= 1e7 && full) invisible(gc(verbose = FALSE))
  else if (size >= 1e6) invisible(gc(verbose = FALSE, full = FALSE))
}

# Whether the E-step can score the curves under a raw fit's parameters: the
# check predict() makes of the variances, at the scale the engine scores at.
scorable <- function(fit) {
  rank <- fit@rank
  if (length(rank) != 1L) return(FALSE)
  r <- if (length(fit@subspace)) ncol(fit@subspace) else rank
  tryCatch({
    checkVarianceRange(fit, r, rank)
    TRUE
  }, error = function(e) FALSE)
}

# The total posterior weight of every cluster of a raw fit, with or without
# its posteriors (a fit saved by an earlier version has them all).
clusterWeights <- function(fit) {
  if (nrow(fit@tik) || !methods::.hasSlot(fit, "clusterWeights")) colSums(fit@tik)
  else fit@clusterWeights
}

# The number of curves of a raw fit.
nbCurvesOf <- function(fit) if (nrow(fit@tik)) nrow(fit@tik) else length(fit@cls)

# The posteriors of a raw fit on the curves it was fitted to (`data`, with
# the call's `options`): its own when it kept them, else its E-step under
# the proportions its posteriors were computed with; curves of known label
# are their cluster's alone, as in every E-step of the fit.
posteriorsOf <- function(output, data, options) {
  if (nrow(output@tik)) return(output@tik)
  n <- nrow(data$coefs)
  tik <- callScoringEngine(output, data$coefs, threads = predictThreads(options, n),
                           basisProd = data$basisProd)$z
  dimnames(tik) <- NULL
  known <- options$known
  if (length(known) == n && any(known > 0L)) {
    rows <- which(known > 0L)
    tik[rows, ] <- 0
    tik[cbind(rows, known[rows])] <- 1
  }
  tik
}
