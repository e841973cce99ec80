# corvalane() on curves observed at few points: a mixture of reduced-rank
# Gaussian processes in a common B-spline basis, fitted by EM over the
# observed values (src/model/sparse), one fit per K and dimension, the
# result a CorvalaneFit whose methods read options$model == "sparse".

# The options of the dense model that the sparse one has no use for: given
# with a value other than their default, they are an error, not ignored.
sparseUnusedOptions <- c("thd", "dimension", "increaseDimension", "scoring", "residual",
                         "subspace", "wardStart", "moves")

# The dimensions fitted when fixedDimension does not fix one: 0 to 4, below
# the number of basis functions.
sparseDimensions <- function(p) 0:min(4L, p - 1L)

isSparseFit <- function(object) identical(object@options$model, "sparse")

sparseFormName <- function(d, common = FALSE)
  sprintf("sparse, %sdimension %d", if (isTRUE(common)) "common covariance, " else "", as.integer(d))

corvalaneSparse <- function(data, K, given, criterion, verbose, call, start, argvals, nbasis,
                            varWeights = "variance") {
  if (!identical(varWeights, "variance"))
    argError("'varWeights' weighs functional variables; sparse curves are one variable, so leave it out")
  listed <- sparseCurveList(data, argvals)
  n <- length(listed$curves)
  if (n < 2L) argError("'data' must hold at least 2 curves, not %d", n)
  K <- checkK(K, n)
  defaults <- fitOptionDefaults()
  odd <- Filter(function(o) !identical(given[[o]], defaults[[o]]) &&
                  !identical(given[[o]], fitOptionChoices(o)), sparseUnusedOptions)
  if (length(odd))
    argError("%s %s not apply to the model of sparsely observed curves; leave %s out",
             paste0("'", odd, "'", collapse = ", "), if (length(odd) > 1L) "do" else "does",
             if (length(odd) > 1L) "them" else "it")
  basis <- sparseBasis(listed, nbasis)
  p <- basis$nbasis
  options <- checkFitOptions(given, K, n, p, userStart = !is.null(start))
  if (options$tolerance == "relative")
    argError("the model of sparsely observed curves stops by tolerance = \"perCurve\" or \"absolute\"")
  if (!is.null(start)) start <- checkStart(start, K, n)
  dims <- if (length(options$fixedDimension)) {
    if (length(unique(options$fixedDimension)) > 1L)
      argError("the model of sparsely observed curves takes one 'fixedDimension' for all clusters")
    d <- as.integer(options$fixedDimension[1L])
    if (d > p - 1L) argError("'fixedDimension' must be below the %d basis functions", p)
    d
  } else sparseDimensions(p)
  verbose <- checkFlag(verbose, "verbose")
  # A curve here costs some K p^3 operations, dozens of times a dense one:
  # by default a thread per 256 curves, the fewest the engine gives one.
  if (is.null(given$threads)) options$threads <- defaultThreads(16 * n)
  design <- sparseDesign(listed, basis)
  gram <- bsplineGram(basis)
  forms <- switch(options$covariance, cluster = FALSE, common = TRUE, best = c(FALSE, TRUE))
  streams <- kStreams(max(K))
  callerSeed <- globalSeed()
  rule <- stoppingRule(options, n)
  results <- list()
  on.exit(setGlobalSeed(callerSeed))
  for (k in K) {
    setGlobalSeed(streams[[k]])
    engineOptions <- list(K = k, nbInit = options$nbInit, threads = options$threads,
                          nbIterInit = options$nbIterInit, nbIteration = options$nbIteration,
                          epsilon = rule$epsilon, hard = options$hard, dimensions = dims,
                          commonCovariance = forms, startDimension = min(1L, max(dims)),
                          kmeansStart = options$kmeansStart && is.null(start))
    starts <- if (is.null(start)) list() else list(start)
    seconds <- system.time(out <- tryCatch(callSparseFit(design, gram, engineOptions, starts),
                                           error = identity))[["elapsed"]]
    if (inherits(out, "error")) {
      for (common in forms)
        results <- c(results, lapply(dims, function(d)
          list(K = k, d = d, common = common, fit = NULL, error = conditionMessage(out), seconds = seconds)))
      next
    }
    for (r in out) {
      res <- list(K = k, d = r$dimension, common = r$common, fit = sparseOutput(r, p),
                  extra = r[c("noiseVar", "reconstruction")],
                  error = NA_character_, seconds = seconds / length(out))
      if (is.null(res$fit)) res$error <- "a cluster became empty in every run"
      results[[length(results) + 1L]] <- res
      if (verbose) message(sprintf("K = %d (%s): log-likelihood %.4g, BIC %.4g", k,
                                   sparseFormName(r$dimension, r$common), r$loglikelihood, r$bic))
    }
  }
  table <- sparseCriteriaTable(results)
  choice <- choiceOfFit(table, results, K, criterion)
  extras <- lapply(results, `[[`, "extra")
  coefs <- extras[[choice$chosen]]$reconstruction
  rownames(coefs) <- listed$names
  curves <- newCurves(coefs, gram, list(block("curves", seq_len(p), basis, 1)))
  options$model <- "sparse"
  options$sparse <- list(curves = listed$curves, grid = listed$grid, noiseVar = vapply(extras, function(e)
                           if (is.null(e$noiseVar)) NA_real_ else e$noiseVar, 0),
                         reconstructions = lapply(extras, `[[`, "reconstruction"),
                         dimensions = dims)
  chosenFit(choice, criterion, curves, options, call, verbose)
}

# A CorvalaneOutput holding one sparse fit as the dense results are held:
# means and principal functions in the basis, their variances, each
# cluster's residual variance outside its directions; NULL for a fit that
# ended with an empty cluster.
sparseOutput <- function(r, p) {
  if (isTRUE(r$empty) || is.null(r$means)) return(NULL)
  out <- methods::new("CorvalaneOutput")
  K <- ncol(r$tik)
  path <- r$loglikTotal
  dimnames(r$tik) <- NULL
  values <- list(loglikelihood = r$loglikelihood, loglikTotal = path, aic = r$aic, bic = r$bic,
                 icl = r$icl, cls = as.numeric(r$cls), proportions = r$proportions,
                 dimensions = as.numeric(r$dimensions),
                 dimTotal = matrix(as.numeric(r$dimension), K, length(path)), tik = r$tik,
                 V = r$V, empty = FALSE, means = r$means, harmonics = r$harmonics,
                 residualVar = as.numeric(r$residualVar), priorProportions = r$proportions,
                 subspace = matrix(0, 0, 0), subspaceCentre = numeric(0), outsideVar = numeric(0),
                 outsideHarmonics = matrix(0, 0, 0), nbParameters = as.numeric(r$nbParameters),
                 rank = as.numeric(p), converged = r$converged, stopReason = r$stopReason,
                 stoppingRule = r$stoppingRule, degenerate = r$degenerate,
                 degenerateClusters = r$degenerateClusters)
  for (s in names(values)) methods::slot(out, s, check = FALSE) <- values[[s]]
  out
}

sparseCriteriaTable <- function(results) {
  row <- function(r) {
    f <- r$fit
    if (is.null(f))
      return(list(K = r$K, form = sparseFormName(r$d, r$common), loglikelihood = NA_real_, df = NA_integer_,
                  aic = NA_real_, bic = NA_real_, icl = NA_real_, dimensions = NA_character_,
                  iterations = NA_integer_, converged = NA, empty = NA, degenerate = NA,
                  chosen = FALSE, problem = NA_character_, error = r$error))
    why <- degenerateReason(f)
    list(K = r$K, form = sparseFormName(r$d, r$common), loglikelihood = f@loglikelihood,
         df = freeParameters(f), aic = f@aic, bic = f@bic, icl = f@icl,
         dimensions = paste(f@dimensions, collapse = " "), iterations = iterations(f),
         converged = isTRUE(f@converged), empty = FALSE, degenerate = !is.na(why),
         chosen = FALSE, problem = why, error = NA_character_)
  }
  rows <- lapply(results, row)
  columns <- lapply(stats::setNames(nm = names(rows[[1L]])), function(name)
    unlist(lapply(rows, `[[`, name), use.names = FALSE))
  data.frame(columns, stringsAsFactors = FALSE)
}

# The row of the criteria table the fit is (its chosen row).
sparseRow <- function(object) {
  row <- which(object@criteria$chosen %in% TRUE)
  if (length(row) != 1L) row <- match(object@K, object@criteria$K)
  row
}

sparseModelLine <- function(object) {
  sprintf(paste("Model: mixture of reduced-rank Gaussian processes for sparsely observed",
                "curves, %s, noise variance %.4g"),
          sub("^sparse, ", "", object@criteria$form[sparseRow(object)]),
          object@options$sparse$noiseVar[sparseRow(object)])
}

# The parameters of the fit as the engine's scoring reads them.
sparseParameters <- function(object) {
  list(means = object@means, proportions = as.numeric(object@priorProportions), V = object@V,
       residualVar = object@residualVar, dimensions = as.integer(object@dimensions),
       harmonics = object@harmonics, noiseVar = object@options$sparse$noiseVar[sparseRow(object)])
}

# Posteriors, labels and log mixture densities of curves observed at few
# points, under a sparse fit: one E-step over their observed values.
predictSparse <- function(object, newdata, argvals, nbasis) {
  basis <- object@data$blocks[[1L]]$basis
  if (!is.null(nbasis) && !identical(as.integer(nbasis), as.integer(basis$nbasis)))
    argError("'nbasis' can only be the fit's (%d): new curves are scored in the fit's basis", basis$nbasis)
  if (is.null(newdata)) {
    if (!is.null(argvals)) argError("'argvals' is for 'newdata', which is not given")
    listed <- list(curves = object@options$sparse$curves,
                   names = rownames(object@data$coefs))
  } else {
    # a matrix of values without its points: the fit's, when it was one too
    grid <- object@options$sparse$grid
    if (is.null(argvals) && (is.matrix(newdata) || is.data.frame(newdata)) && !isLongCurves(newdata) &&
        is.null(colnames(newdata))) {
      if (length(grid) != ncol(newdata))
        argError("'argvals' must give the sampling points of the %d columns of 'newdata'", ncol(newdata))
      argvals <- grid
    }
    listed <- sparseCurveList(newdata, argvals)
  }
  design <- sparseDesign(listed, basis)
  r <- callSparseScore(design, object@data$basisProd, sparseParameters(object))
  z <- r$tik
  dimnames(z) <- list(listed$names, seq_len(ncol(z)))
  cls <- as.integer(r$cls)  # the engine's labels
  names(cls) <- listed$names
  list(z = z, classification = cls, uncertainty = 1 - z[cbind(seq_along(cls), cls)],
       loglik = r$curveLoglik)
}

# plot(fit, "curves") of a sparse fit: the conditional-mean reconstructions
# of the curves under the fit and the clusters' means with their bands, as
# for dense curves, and the observed points over them (in a cluster's panel,
# the points of its curves).
plotSparseCurves <- function(fit, col, dots, bands = TRUE, panels = FALSE) {
  reconstruction <- fit@options$sparse$reconstructions[[sparseRow(fit)]]
  if (!is.null(reconstruction)) fit@data$coefs[] <- reconstruction
  cls <- as.integer(fit@cls)
  curves <- fit@options$sparse$curves
  t <- unlist(lapply(curves, `[[`, "t"))
  y <- unlist(lapply(curves, `[[`, "y"))
  owner <- rep(seq_along(curves), vapply(curves, function(cv) length(cv$t), 1L))
  observed <- function(i, k) {
    shown <- if (is.null(k)) TRUE else cls[owner] == k
    graphics::points(t[shown], y[shown], pch = 16, cex = 0.5,
                     col = grDevices::adjustcolor(col[cls[owner[shown]]], alpha.f = 0.7))
  }
  plotCurves(fit, col, dots, bands, panels, overlay = observed)
}
