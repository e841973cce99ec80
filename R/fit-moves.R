# Moves between the fits of a call. EM stops at the optimum nearest its
# start, and the usual fault of that optimum is a cluster too many in one
# place and one too few in another (Ueda, Nakano, Ghahramani and Hinton,
# 2000). Once every K and form has been fitted from its own starts, the
# other fits of the call hold the partitions that mend it: each fit is run
# again from its K - 1 fit with one cluster split in two, from its K + 1 fit
# with two overlapping clusters merged, and from the other forms' fits of
# its K, and the fit of larger BIC is kept. A move never makes a fit worse
# by the criterion that chooses among them.

# Rounds of moves: a fit that improves changes the starts its neighbours
# get, so the next round tries those again; the rounds stop once no fit
# changes.
moveRounds <- 3L

# Merged pairs tried per fit: the pairs that overlap most. Every cluster of
# the K - 1 fit is tried split: which of them holds two groups is not told
# by its scatter alone (on 233 population curves in six regions, the right
# split was the fourth cluster of most scatter, and its fit 33 BIC better).
mergesPerFit <- 2L

# The short runs of the moves' starts: they begin at optima already found,
# so a few iterations tell them apart.
moveIterations <- 5L

# `results` of runFits() for `tasks`, each replaced by the fit its moves
# reach when that fit is better. A round runs the Ks in increasing order,
# each from the fits as they stand after the smaller Ks' moves, so that a
# split that mends K - 1 reaches K, and through it K + 1, in the same round;
# merges carry a mended fit down in the next. The fits of one K move from
# the fits as that K's turn began, together (in parallel under a plan).
improveByMoves <- function(results, tasks, coefs, basisProd, options, engine, verbose = FALSE) {
  if (!movesAsked(options)) return(results)
  nbFits <- length(results)
  # A start depends only on the fit it comes from, so a fit moves again
  # only from the fits whose partition changed since its last move:
  # `version` counts the changes of each fit's partition, `seen[i, j]` the
  # version of fit j that fit i last moved from.
  version <- integer(nbFits)
  seen <- matrix(-1L, nbFits, nbFits)
  Ks <- vapply(tasks, function(t) as.integer(t$K), 1L)
  keepBetter <- function(i, moved) {
    if (betterFit(moved, results[[i]])) {
      moved <- withoutResultPosteriors(moved, coefs, options)
      if (verbose) message("moved: ", fitLine(moved))
      moved$seconds <- moved$seconds + results[[i]]$seconds
      # a fit that kept its partition gives its neighbours the starts it gave
      if (!samePartition(moved$fit, results[[i]]$fit)) version[i] <<- version[i] + 1L
      results[[i]] <<- moved
    } else {
      results[[i]]$seconds <<- results[[i]]$seconds + moved$seconds
    }
  }
  for (round in seq_len(moveRounds)) {
    ran <- FALSE
    for (K in sort(unique(Ks[Ks >= 2L]))) {
      level <- which(Ks == K)
      sources <- lapply(level, function(i) {
        j <- setdiff(neighbourFits(i, results), i)
        j[version[j] > seen[i, j]]
      })
      todo <- level[lengths(sources) > 0L]
      if (!length(todo)) next
      sources <- sources[lengths(sources) > 0L]
      # every move of this K starts from the fits as its turn began
      begun <- results
      for (t in seq_along(todo)) seen[todo[t], sources[[t]]] <- version[sources[[t]]]
      moveTask <- function(t) {
        from <- seq_len(nbFits) %in% sources[[t]]
        starts <- moveStarts(todo[t], begun, coefs, basisProd, from,
                             predictThreads(options, nrow(coefs)))
        if (!length(starts)) return(NULL)
        task <- tasks[[todo[t]]]
        task$sharedStart <- NULL
        task$starts <- starts
        task$moves <- TRUE
        task
      }
      # In this session each move's starts (n labels each) are made as it
      # runs and its fit compared as it ends, its merges taken only when it
      # is kept; futures need all the starts at once.
      if (parallelPlan()) {
        moves <- lapply(seq_along(todo), moveTask)
        run <- which(!vapply(moves, is.null, NA))
        if (!length(run)) next
        ran <- TRUE
        moved <- futureFits(moves[run], fitFromStarts, coefs, basisProd, options, engine)
        for (j in seq_along(run))
          keepBetter(todo[run[j]],
                     if (lostWorker(moved[[j]])) list(fit = NULL, seconds = 0) else moved[[j]])
      } else {
        for (t in seq_along(todo)) {
          task <- moveTask(t)
          if (is.null(task)) next
          ran <- TRUE
          keepBetter(todo[t], fitFromStarts(task, coefs, basisProd, options, engine,
                                            posteriors = TRUE))
          # a move not kept leaves its whole result, young
          releaseFitTemporaries(coefs, full = FALSE)
        }
      }
      rm(begun)
    }
    if (!ran) break
  }
  results
}

# Whether the call's fits are tried again from their neighbours' partitions.
movesAsked <- function(options) {
  isTRUE(options$moves) && identical(options$scoring, "projection") &&
    !length(options$fixedDimension)
}

# The fits whose partitions give fit i its starts, and fit i: the same form
# at K - 1 and K + 1, the other forms at K.
neighbourFits <- function(i, results) {
  K <- results[[i]]$K
  key <- formKey(results[[i]]$form)
  which(vapply(results, function(r)
    (abs(r$K - K) == 1L && formKey(r$form) == key) || r$K == K, NA))
}

formKey <- function(form) paste(unlist(form), collapse = "/")

# Whether result `a` is a better fit than `b`: a fit that succeeded beats a
# failure, one without an empty or degenerate cluster beats one with, then
# the larger BIC.
betterFit <- function(a, b) {
  if (is.null(a$fit)) return(FALSE)
  if (is.null(b$fit)) return(TRUE)
  cleanA <- cleanResult(a)
  cleanB <- cleanResult(b)
  if (cleanA != cleanB) return(cleanA)
  isTRUE(a$fit@bic > b$fit@bic)
}

cleanResult <- function(r) !isTRUE(r$fit@empty) && is.na(degenerateReason(r$fit))

# The partitions fit i is tried from, as label vectors: its K - 1 fit with a
# cluster split, its K + 1 fit with a pair merged, the other forms' fits of
# its K; none repeats the fit's own partition or another start. Only the
# fits flagged in `sources` give starts.
moveStarts <- function(i, results, coefs, basisProd, sources = rep(TRUE, length(results)),
                       threads = 1L) {
  r <- results[[i]]
  K <- r$K
  key <- formKey(r$form)
  resultAt <- function(k) {
    j <- which(vapply(results, function(x) x$K == k && formKey(x$form) == key, NA) & sources)
    if (length(j) && !is.null(results[[j[1L]]]$fit)) results[[j[1L]]]
  }
  others <- Filter(Negate(is.null), lapply(which(sources), function(j) {
    x <- results[[j]]
    if (x$K == K && formKey(x$form) != key && !is.null(x$fit)) as.integer(x$fit@cls)
  }))
  # the merges of a fit were taken from its posteriors (see withoutResultPosteriors())
  starts <- c(splitStarts(resultAt(K - 1L)$fit, coefs, basisProd, threads), resultAt(K + 1L)$merges,
              others)
  starts <- Filter(function(s) all(tabulate(s, K) > 0L), starts)
  canonical <- lapply(starts, canonicalLabels)
  own <- if (!is.null(r$fit)) canonicalLabels(as.integer(r$fit@cls))
  keep <- !duplicated(canonical) & !vapply(canonical, identical, NA, own)
  unname(starts[keep])
}

samePartition <- function(a, b) {
  !is.null(a) && !is.null(b) &&
    identical(canonicalLabels(as.integer(a@cls)), canonicalLabels(as.integer(b@cls)))
}

# Labels renumbered in the order they first appear: one code per partition.
canonicalLabels <- function(labels) match(labels, unique(labels))

# Each cluster of `fit` split in two by the sign of its curves' scores on
# their first principal function, one start per cluster with at least two
# curves on each side, those holding the most scatter (weight times total
# variance) first. The scores of every curve on every cluster's function come
# from one compiled product (on `threads` threads), not from a copy of each
# cluster's curves.
splitStarts <- function(fit, coefs, basisProd, threads = 1L) {
  if (is.null(fit) || !length(fit@harmonics)) return(list())
  K <- length(fit@harmonics)
  labels <- as.integer(fit@cls)
  d <- as.integer(fit@dimensions)
  spread <- vapply(seq_len(K), function(k)
    sum(fit@V[k, seq_len(d[k])]) + fit@residualVar[k] * max(fit@rank - d[k], 0), 0)
  firstFunctions <- lapply(fit@harmonics, function(h) if (is.matrix(h) && ncol(h) >= 1L) h[, 1L])
  along <- which(lengths(firstFunctions) > 0L)
  if (length(along)) {
    directions <- basisProd %*% do.call(cbind, firstFunctions[along])
    scores <- .Call(RcorvalaProjections, coefs, directions, as.integer(threads))
  }
  members <- split(seq_along(labels), factor(labels, levels = seq_len(K)))
  starts <- lapply(order(-clusterWeights(fit) * spread), function(k) {
    rows <- members[[k]]
    if (length(rows) < 4L) return(NULL)
    j <- match(k, along)
    side <- if (is.na(j)) spreadSide(coefs[rows, , drop = FALSE], basisProd)
            else scores[rows, j] > sum(fit@means[k, ] * directions[, j])
    if (is.null(side) || sum(side) < 2L || sum(!side) < 2L) return(NULL)
    labels[rows[side]] <- K + 1L
    labels
  })
  Filter(Negate(is.null), starts)
}

# Which of the curves of a cluster of dimension 0, which the fit holds
# isotropic and gives no principal function, lie on the positive side of
# their mean along the first principal component of their scatter in the L2
# metric. Such clusters are the ones a K - 1 fit most often lumps together.
spreadSide <- function(memberCoefs, basisProd) {
  white <- whitenCoefs(memberCoefs, basisProd)
  white <- sweep(white, 2L, colMeans(white))
  scatter <- crossprod(white)
  if (!all(is.finite(scatter)) || !any(scatter != 0)) return(NULL)
  leading <- eigen(scatter, symmetric = TRUE)$vectors[, 1L]
  drop(white %*% leading) > 0
}

# Pairs of clusters of `fit` merged, the pairs whose merging lowers the
# entropy of the posteriors most first (the clusters that share the most
# curves): the merged fit has one cluster less. The entropy drops of every
# pair come from one compiled pass over the posteriors, on `threads` threads.
mergeStarts <- function(fit, threads = 1L) {
  if (is.null(fit)) return(list())
  tik <- fit@tik
  K <- ncol(tik)
  if (K < 3L) return(list())  # merging two of two clusters leaves one
  pairs <- utils::combn(K, 2L)
  drop <- .Call(RcorvalaMergeEntropy, tik, as.integer(threads))[t(pairs)]
  best <- pairs[, order(-drop)[seq_len(min(mergesPerFit, ncol(pairs)))], drop = FALSE]
  lapply(seq_len(ncol(best)), function(j) {
    a <- best[1L, j]
    b <- best[2L, j]
    merged <- tik[, -b, drop = FALSE]
    merged[, a - (a > b)] <- tik[, a] + tik[, b]
    mapLabels(merged)
  })
}
