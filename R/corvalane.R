# corvalane(): one fit per number of clusters, the best chosen by a criterion.

#' Model-based clustering of functional data
#'
#' Clusters curves into K groups with a mixture model in which every cluster is
#' described by a functional principal component analysis of all curves,
#' weighted by their posterior probabilities of belonging to it; the number of
#' components of each cluster is chosen by a scree test. The mixture is fitted
#' by an EM algorithm: `nbInit` short runs from random starts, then one long
#' run from the best of them. One model is fitted for every value of `K`; the
#' best is chosen by `criterion` and all of them are kept.
#'
#' @section Data forms:
#' * An `fd` object of the fda package (one or several functional variables),
#'   or a list of `fd` objects holding the same curves (multivariate functional
#'   data). The Gram matrix is computed exactly by `fda::eval.penalty()`.
#'   Several variables are joined with a block-diagonal Gram matrix whose
#'   blocks are weighted by `varWeights`.
#' * A numeric matrix (or data frame) of curve values, one row per curve and
#'   one column per sampling point (`argvals`). The curves are smoothed into
#'   `nbasis` cubic B-splines with equally spaced knots by least squares; the
#'   Gram matrix is computed exactly by Gauss-Legendre quadrature on each knot
#'   interval.
#' * Coefficients and a Gram matrix from anywhere, wrapped by
#'   [corvalaneData()], or a list with elements `coefs`, `basisProd` and
#'   optionally `basis` (the arguments of [corvalaneData()]), such as
#'   [growth].
#'
#' @section Model selection:
#' AIC, BIC and ICL are on the scale where larger is better (twice the
#' log-likelihood minus a penalty). A fit that ends with an empty cluster has
#' effectively fewer clusters and is chosen only when no fit without one
#' succeeded. A value of K whose fit fails (for example because no random start
#' gave a finite log-likelihood) is kept in the criteria table with its error
#' message; `corvalane()` fails only when every K fails.
#'
#' @section Reproducibility and parallel fits:
#' Every value of K is fitted from its own L'Ecuyer-CMRG random-number stream,
#' derived from the caller's generator (which advances by one draw), so after
#' `set.seed()` the result is the same whichever other values of K are fitted
#' and whichever future plan runs the fits. The fits run in parallel when the
#' future.apply package is installed and a parallel plan is set, for example
#' `future::plan("multisession", workers = 4)`; by default they run one after
#' the other in the calling session. A K whose worker dies (killed for lack of
#' memory, say) is fitted once more on fresh workers; if that worker dies too,
#' the K is kept as a failed fit.
#'
#' @param data the curves: an `fd` object, a list of `fd` objects, a numeric
#'   matrix of curve values (one row per curve), the result of
#'   [corvalaneData()] or a list with its arguments. See the section Data
#'   forms.
#' @param K the numbers of clusters to fit, whole numbers from 1 to the
#'   number of curves.
#' @param thd threshold of the scree test, in \[0, 1\]: a cluster keeps the
#'   components up to the last gap between successive eigenvalues that is at
#'   least `thd` times the largest gap. Smaller values keep more components.
#' @param epsilon convergence threshold: a run stops when the log-likelihood
#'   changes by no more than `epsilon` from one iteration to the next.
#' @param nbInit number of random starts.
#' @param nbIterInit iteration limit of each random start.
#' @param nbIteration iteration limit of the main run.
#' @param increaseDimension if `TRUE`, a cluster's number of components may
#'   only grow from one iteration to the next, which stabilises the fit
#'   (dimensions that change back and forth make the log-likelihood jump).
#' @param hard if `TRUE`, random starts are random partitions; if `FALSE`,
#'   random posterior probabilities.
#' @param fixedDimension `NULL` to choose the dimensions by the scree test;
#'   otherwise the number of components of every cluster: one whole number
#'   used for all clusters, or (with a single value of `K`) one per cluster.
#'   The random starts still choose their dimensions.
#' @param criterion the criterion that chooses K: `"bic"`, `"icl"` or `"aic"`.
#' @param verbose if `TRUE`, report each fit as it ends (with a progress bar
#'   from progressr when the fits run in parallel).
#' @param argvals for a matrix of curve values, the sampling points, one per
#'   column. By default the column names when they are numbers, else
#'   `1:ncol(data)`.
#' @param nbasis for a matrix of curve values, the number of cubic B-splines,
#'   from 4 to the number of distinct sampling points. By default half the
#'   number of sampling points, at most 20.
#' @param varWeights for several functional variables, their weights in the
#'   inner product `<x, y> = sum_j w_j <x_j, y_j>`: `"variance"` (the
#'   default) gives every variable unit total variance, so that variables in
#'   different units count alike; `"equal"` uses the plain sum; or give one
#'   positive number per variable.
#' @return An object of class [CorvalaneFit][CorvalaneFit-class]: the results
#'   of the chosen fit, the criteria of all fits ([criteria()]) and the fits
#'   themselves ([selectK()]).
#' @seealso [CorvalaneFit-class] for the methods on the result, [mfpca()] for
#'   the functional PCA alone.
#' @examples
#' set.seed(1)
#' fit <- corvalane(growth$height, K = 1:3, argvals = growth$age, nbasis = 12)
#' fit
#' table(cluster = clusters(fit), sex = growth$sex)
#' criteria(fit)
#'
#' # the same curves as coefficients and Gram matrix, here those of growth
#' fit2 <- corvalane(growth, K = 2, nbInit = 5)
#' summary(fit2)
#' @export
corvalane <- function(data, K = 2:6, thd = 0.2, epsilon = 1e-6, nbInit = 10,
                      nbIterInit = 20, nbIteration = 200,
                      increaseDimension = TRUE, hard = FALSE,
                      fixedDimension = NULL,
                      criterion = c("bic", "icl", "aic"), verbose = FALSE,
                      argvals = NULL, nbasis = NULL, varWeights = "variance") {
  call <- match.call()
  criterion <- checkChoice(criterion, c("bic", "icl", "aic"), "criterion")
  curves <- asCurves(data, argvals = argvals, nbasis = nbasis, varWeights = varWeights)
  n <- nrow(curves$coefs)
  if (n < 2L) argError("'data' must hold at least 2 curves, not %d", n)
  if (!isWhole(K) || length(K) < 1L)
    argError("'K' must be whole numbers from 1 to %d (the number of curves)", n)
  if (any(K < 1 | K > n))
    argError("'K' must be whole numbers from 1 to %d (the number of curves); got %s",
             n, paste(K[K < 1 | K > n], collapse = ", "))
  K <- sort(unique(as.integer(K)))
  options <- list(
    thd = checkNumber(thd, "thd", 0, 1),
    epsilon = checkNumber(epsilon, "epsilon", 0),
    nbInit = checkInteger(nbInit, "nbInit", 1),
    nbIterInit = checkInteger(nbIterInit, "nbIterInit", 1),
    nbIteration = checkInteger(nbIteration, "nbIteration", 1),
    increaseDimension = checkFlag(increaseDimension, "increaseDimension"),
    hard = checkFlag(hard, "hard"),
    fixedDimension = checkFixedDimension(fixedDimension, K,
                                         min(n, ncol(curves$coefs))))
  verbose <- checkFlag(verbose, "verbose")
  fitOverK(curves, K, options, criterion, verbose, call)
}

# The checked arguments of corvalane(); `engine` runs one fit from its input
# object (a seam for testing how failures are handled).
fitOverK <- function(curves, K, options, criterion, verbose, call,
                     engine = callEngine) {
  streams <- kStreams(max(K))
  tasks <- lapply(K, function(k) list(K = k, seed = streams[[k]]))
  callerSeed <- globalSeed()
  results <- tryCatch(
    runFits(tasks, curves$coefs, curves$basisProd, options, verbose, engine),
    finally = setGlobalSeed(callerSeed))

  table <- criteriaTable(results, options$epsilon)
  chosen <- chooseFit(table, criterion)
  if (is.na(chosen))
    stop(paste0("every fit failed:\n",
                paste(sprintf("  K = %d: %s", table$K, table$error), collapse = "\n")),
         call. = FALSE)
  fits <- lapply(results, `[[`, "fit")
  names(fits) <- as.character(K)
  if (verbose)
    message(sprintf("Chose K = %d by %s", table$K[chosen], toupper(criterion)))
  newFit(fits[[chosen]], K = table$K[chosen], criterion = criterion,
         criteria = table, fits = fits, data = curves, options = options,
         call = call)
}

# NULL, one dimension for all clusters, or one per cluster for a single K.
checkFixedDimension <- function(fixedDimension, K, maxDimension) {
  if (is.null(fixedDimension) || length(fixedDimension) == 0L) return(numeric(0))
  if (!isWhole(fixedDimension))
    argError("'fixedDimension' must be whole numbers (or NULL to choose the dimensions)")
  if (length(fixedDimension) > 1L && !(length(K) == 1L && length(fixedDimension) == K))
    argError(paste("'fixedDimension' must be one number for all clusters, or one",
                   "per cluster (%s) with a single value of 'K'; it has %d"),
             if (length(K) == 1L) K else "K", length(fixedDimension))
  if (any(fixedDimension < 1 | fixedDimension > maxDimension))
    argError("'fixedDimension' must be from 1 to %d (min(number of curves, number of coefficients))",
             maxDimension)
  as.numeric(fixedDimension)
}

# The fits of all K: in parallel through future.apply when a parallel plan is
# set, else in this session. Every task sets its own stream, so both give the
# same results.
runFits <- function(tasks, coefs, basisProd, options, verbose, engine) {
  if (parallelPlan()) {
    run <- function(fun) futureFits(tasks, fun, coefs, basisProd, options, engine)
    if (verbose && namespaceAvailable("progressr")) {
      results <- progressr::with_progress({
        reporter <- progressr::progressor(steps = length(tasks))
        run(reportingTask(reporter))
      })
    } else {
      results <- run(fitTask)
    }
    if (verbose) for (r in results) message(fitLine(r))
    return(results)
  }
  lapply(tasks, function(task) {
    r <- fitTask(task, coefs, basisProd, options, engine)
    if (verbose) message(fitLine(r))
    r
  })
}

parallelPlan <- function() {
  namespaceAvailable("future.apply") && !inherits(future::plan(), "sequential")
}

# requireNamespace() without its swallowing of every error: a time limit that
# fires while the package loads must still stop the call.
namespaceAvailable <- function(package) {
  if (isNamespaceLoaded(package)) return(TRUE)
  if (!nzchar(system.file(package = package))) return(FALSE)
  tryCatch({
    suppressPackageStartupMessages(loadNamespace(package))
    TRUE
  }, error = function(e) if (isTimeLimit(e)) stop(e) else FALSE)
}

# The errors of setTimeLimit(); they stop the whole call, never one K only.
isTimeLimit <- function(e) {
  limits <- c("reached elapsed time limit", "reached CPU time limit",
              "reached session elapsed time limit", "reached session CPU time limit")
  conditionMessage(e) %in% c(limits, vapply(limits, gettext, "", domain = "R"))
}

# One future per K. A worker that dies (killed for memory, say) loses its
# K only: such K are run once more on fresh workers, and a K whose worker dies
# again becomes a failed row.
futureFits <- function(tasks, fun, coefs, basisProd, options, engine) {
  results <- vector("list", length(tasks))
  pending <- seq_along(tasks)
  fitOne <- quote(fun(task, coefs, basisProd, options, engine))
  for (attempt in 1:2) {
    futures <- lapply(pending, function(i) tryCatch(
      future::future(fitOne, substitute = FALSE,
                     globals = list(fun = fun, task = tasks[[i]], coefs = coefs,
                                    basisProd = basisProd, options = options,
                                    engine = engine),
                     seed = tasks[[i]]$seed),
      FutureError = identity))
    for (j in seq_along(pending)) {
      f <- futures[[j]]
      results[[pending[j]]] <- if (inherits(f, "FutureError")) f
        else tryCatch(future::value(f), FutureError = identity)
    }
    lost <- pending[vapply(results[pending], inherits, NA, "FutureError")]
    if (length(lost) == 0L) break
    # The dead worker stays in the plan's pool: setting the plan again starts
    # fresh workers.
    strategy <- future::plan()
    future::plan(future::sequential)
    future::plan(strategy)
    pending <- lost
  }
  for (i in pending)
    if (inherits(results[[i]], "FutureError"))
      results[[i]] <- list(K = tasks[[i]]$K, fit = NULL,
                           error = paste("the worker fitting this K stopped:",
                                         conditionMessage(results[[i]])),
                           seconds = NA_real_)
  results
}

reportingTask <- function(reporter) {
  force(reporter)
  function(task, ...) {
    r <- fitTask(task, ...)
    reporter(sprintf("K = %d", r$K))
    r
  }
}

# One fit, from the stream of its K; a failure is returned, not raised, so
# that the other values of K survive it.
fitTask <- function(task, coefs, basisProd, options, engine = callEngine) {
  setGlobalSeed(task$seed)
  K <- task$K
  fixed <- options$fixedDimension
  if (length(fixed) == 1L) fixed <- rep(fixed, K)
  input <- engineInput(coefs, basisProd, K = K, thd = options$thd,
                       epsilon = options$epsilon, nbInit = options$nbInit,
                       nbIterInit = options$nbIterInit,
                       nbIteration = options$nbIteration,
                       increaseDimension = options$increaseDimension,
                       hard = options$hard, fixedDimension = fixed)
  start <- proc.time()[["elapsed"]]
  fit <- tryCatch(engine(input), error = function(e) {
    if (isTimeLimit(e)) stop(e)
    conditionMessage(e)
  })
  error <- if (is.character(fit)) fit else NA_character_
  list(K = K, fit = if (is.character(fit)) NULL else fit, error = error,
       seconds = proc.time()[["elapsed"]] - start)
}

callEngine <- function(input) .Call(RcorvalaMain, input, methods::new("CorvalaneOutput"))

fitLine <- function(r) {
  if (is.null(r$fit))
    return(sprintf("K = %d: failed: %s", r$K, r$error))
  f <- r$fit
  sprintf("K = %d: log-likelihood %.4g, BIC %.4g, ICL %.4g, dimensions %s%s (%.2f s)",
          r$K, f@loglikelihood, f@bic, f@icl, paste(f@dimensions, collapse = " "),
          if (f@empty) ", empty cluster" else "", r$seconds)
}

iterations <- function(fit) length(fit@loglikTotal) - 1L

converged <- function(fit, epsilon) {
  path <- fit@loglikTotal
  m <- length(path)
  m >= 2L && isTRUE(abs(path[m] - path[m - 1L]) <= epsilon)
}

criteriaTable <- function(results, epsilon) {
  row <- function(r) {
    f <- r$fit
    if (is.null(f))
      return(data.frame(K = r$K, loglikelihood = NA_real_, aic = NA_real_,
                        bic = NA_real_, icl = NA_real_, dimensions = NA_character_,
                        iterations = NA_integer_, converged = NA, empty = NA,
                        error = r$error, stringsAsFactors = FALSE))
    data.frame(K = r$K, loglikelihood = f@loglikelihood, aic = f@aic, bic = f@bic,
               icl = f@icl, dimensions = paste(f@dimensions, collapse = " "),
               iterations = iterations(f), converged = converged(f, epsilon),
               empty = f@empty, error = NA_character_, stringsAsFactors = FALSE)
  }
  table <- do.call(rbind, lapply(results, row))
  rownames(table) <- NULL
  table
}

# Row of the best fit: the largest criterion among the fits that succeeded,
# those without an empty cluster first; ties go to the smaller K.
chooseFit <- function(table, criterion) {
  ok <- is.na(table$error)
  if (!any(ok)) return(NA_integer_)
  candidates <- which(ok & !table$empty)
  if (length(candidates) == 0L) candidates <- which(ok)
  value <- table[[criterion]][candidates]
  value[is.na(value)] <- -Inf
  candidates[which.max(value)]
}
