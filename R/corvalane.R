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
#'   interval. A curve with missing values (`NA`) is fitted on its observed
#'   points alone. fda keeps curves in columns (points x curves): such a
#'   matrix must be transposed with `t()`. A matrix with more rows than
#'   columns is refused unless `argvals` (or numeric column names) say that
#'   its columns are the sampling points, and so is `argvals` with one point
#'   per row.
#' * A `funData`, `irregFunData` or `multiFunData` object of the funData
#'   package (the classes of the MFPCA package): every functional variable is
#'   smoothed like a matrix of values on its own sampling points, with
#'   `nbasis` B-splines (one number, or one per element of a `multiFunData`),
#'   and several variables are joined as for a list of `fd` objects.
#' * Coefficients and a Gram matrix from anywhere, wrapped by
#'   [corvalaneData()], or a list with elements `coefs`, `basisProd` and
#'   optionally `basis` (the arguments of [corvalaneData()]), such as
#'   [berkeleyGrowth].
#'
#' `argvals` and `nbasis` only apply to values that are smoothed here; given
#' with curves that already are in a basis they are an error, not ignored.
#' Data whose curves do not vary, or that hold fewer distinct curves than the
#' largest K, are refused before any fit. A warning says when a K leaves fewer
#' curves per cluster, on average, than there are basis coefficients.
#'
#' @section Model:
#' Write \eqn{W = LL'} for the Gram matrix (\eqn{p'} = its rank, the
#' dimension of the function space) and \eqn{z_i = L'x_i}, so that the L2
#' inner products of the curves are the Euclidean ones of the \eqn{z_i}.
#' With the projection scoring, cluster k has a mean \eqn{\mu_k}, \eqn{d_k}
#' orthonormal principal directions \eqn{q_{kj}} with variances
#' \eqn{\lambda_{kj}} (the weighted PCA of the cluster, \eqn{d_k} chosen by
#' the scree test) and a residual variance \eqn{b_k} in the other
#' \eqn{p' - d_k} directions. With the scores
#' \eqn{\xi_{ij} = (z_i - \mu_k)'q_{kj}} and the residual
#' \eqn{r^2_{ik} = |z_i - \mu_k|^2 - \sum_j \xi_{ij}^2},
#' \deqn{\log f_k(x_i) = \sum_{j \le d_k} \log N(\xi_{ij}; 0, \lambda_{kj})
#'   - \frac{p' - d_k}{2}\log(2\pi b_k) - \frac{r^2_{ik}}{2 b_k},}{log f_k(x_i) = sum_j log N(xi_ij; 0, lambda_kj) - (p' - d_k)/2 log(2 pi b_k) - r2_ik / (2 b_k),}
#' the density of a Gaussian with covariance
#' \eqn{Q_k \mathrm{diag}(\lambda_k) Q_k' + b_k (I - Q_k Q_k')}{Q_k diag(lambda_k) Q_k' + b_k (I - Q_k Q_k')}.
#' The log-likelihood is \eqn{\sum_i \log \sum_k \pi_k f_k(x_i)} and the
#' criteria count
#' \deqn{\nu = (K - 1) + K p' + \sum_k [d_k (p' - (d_k + 1)/2) + d_k + 1]}{nu = (K - 1) + K p' + sum_k [d_k (p' - (d_k + 1)/2) + d_k + 1]}
#' free parameters (proportions, means, directions, their variances and the
#' residual variances). The constrained forms change this count: one
#' residual variance for all clusters counts 1 instead of K; a common
#' leading subspace of dimension q puts the means and directions in q
#' dimensions (\eqn{p'} becomes q above) and adds \eqn{q(p' - q)} for the
#' subspace, \eqn{p' - q} for the mean outside it and 1 for the variance
#' outside it. The eigenvector scoring counts \eqn{\nu = \sum_k d_k + K - 1}.
#'
#' @section Scoring:
#' With `scoring = "projection"` (the default) every cluster k is a Gaussian
#' in the function space with mean \eqn{\mu_k}, \eqn{d_k} principal
#' functions with variances \eqn{\lambda_{kj}} and an isotropic residual
#' variance \eqn{b_k} in the remaining directions (a probabilistic PCA in
#' the coordinates where the Gram matrix is the identity). Every curve is
#' scored on every cluster by projection on its mean and principal
#' functions, so the density of a curve in a cluster depends on the curve
#' and on that cluster only, and the fit changes with the scale of the data
#' as a density should. `scoring = "eigenvector"` is the original method,
#' in which a cluster's scores are the entries of the unit-norm curve-space
#' eigenvectors of its weighted PCA and curves outside the cluster get the
#' score 0; it is kept for comparison with published figures.
#'
#' @section Model selection:
#' AIC, BIC and ICL are on the scale where larger is better (twice the
#' log-likelihood minus a penalty); `criterion` is matched whatever its case
#' (`"BIC"` or `"bic"`). The parameter count behind them is the column `df`
#' of [criteria()], and [stats::AIC()] and [stats::BIC()] of the result give
#' the same values on their usual smaller-is-better scale. A fit that ends
#' with an empty cluster has effectively fewer clusters and is chosen only
#' when no fit without one succeeded. A value of K whose fit fails (for
#' example because no random start gave a finite log-likelihood) is kept in
#' the criteria table with its error message; `corvalane()` fails only when
#' every K fails.
#'
#' When some values of K end with an empty cluster, the data support fewer
#' clusters than that K asks for. Read the criteria of the fits without an
#' empty cluster (`plot(fit, "criteria")`, [criteria()]): if the best of them
#' is the largest K that kept all its clusters, fit that K again with more
#' random starts (`nbInit`) before concluding that more clusters do not fit;
#' the K that end empty at every try can be dropped from `K`. Clusters with
#' few curves (see the warning on K) are the ones that empty first, and a
#' smaller `nbasis` gives each cluster fewer coefficients to estimate.
#'
#' @section Reproducibility and parallel fits:
#' Every value of K is fitted from its own L'Ecuyer-CMRG random-number stream,
#' derived from the caller's generator (which advances by one draw), so after
#' `set.seed()` the result is the same whichever other values of K are fitted
#' and whichever future plan runs the fits. The fits run in parallel when the
#' future.apply package is installed and a parallel plan is set, for example
#' `future::plan("multisession", workers = 4)`, or across machines with
#' `future::plan(future::cluster, workers = c("host1", "host2"))` (every
#' worker needs Corvalane installed) or a scheduler's plan of the
#' future.batchtools package; by default they run one after the other in the
#' calling session. A K whose worker dies (killed for lack of memory, say)
#' is fitted once more on fresh workers; if that worker dies too, the K is
#' kept as a failed fit.
#'
#' Within one fit, `threads` shares the passes over the curves of the
#' projection scoring among that many threads (where the package was built
#' with OpenMP); the result is the same for every number of threads. Under a
#' parallel future plan every worker runs its fits with `threads` threads, so
#' keep the default of 1 there unless the workers have cores to spare. A
#' forked process (the multicore plan, `parallel::mclapply()`) fits on one
#' thread, since the threads of its parent do not survive the fork.
#'
#' @section Progress:
#' Every fit signals its end through the progressr package (when it is
#' installed), one step per value of K, in sequence and under a parallel
#' plan alike. Nothing shows unless you ask for it, as progressr prescribes:
#' call `progressr::handlers(global = TRUE)` once in the session, or wrap
#' the call in `progressr::with_progress()`; `progressr::handlers()` chooses
#' how progress looks. The random starts of one K run inside the compiled
#' code and are not reported one by one. `verbose = TRUE` prints a line per
#' fit as well.
#'
#' @references
#' Bouveyron, C. and Jacques, J. (2011). Model-based clustering of time
#' series in group-specific functional subspaces. *Advances in Data Analysis
#' and Classification*, 5(4), 281--300.
#'
#' Jacques, J. and Preda, C. (2014). Functional data clustering: a survey.
#' *Advances in Data Analysis and Classification*, 8(3), 231--255.
#'
#' Jacques, J. and Preda, C. (2014). Model-based clustering for multivariate
#' functional data. *Computational Statistics & Data Analysis*, 71, 92--106.
#'
#' Ramsay, J. O. and Silverman, B. W. (2005). *Functional Data Analysis*,
#' 2nd edition. Springer, New York.
#'
#' Tipping, M. E. and Bishop, C. M. (1999). Probabilistic principal
#' component analysis. *Journal of the Royal Statistical Society, Series B*,
#' 61(3), 611--622.
#'
#' Cattell, R. B. (1966). The scree test for the number of factors.
#' *Multivariate Behavioral Research*, 1(2), 245--276.
#'
#' Schwarz, G. (1978). Estimating the dimension of a model. *The Annals of
#' Statistics*, 6(2), 461--464.
#'
#' Biernacki, C., Celeux, G. and Govaert, G. (2000). Assessing a mixture
#' model for clustering with the integrated completed likelihood. *IEEE
#' Transactions on Pattern Analysis and Machine Intelligence*, 22(7),
#' 719--725.
#'
#' @param data the curves: an `fd` object, a list of `fd` objects, a numeric
#'   matrix of curve values (one row per curve), a `funData`, `irregFunData`
#'   or `multiFunData` object, the result of [corvalaneData()] or a list with
#'   its arguments. See the section Data forms.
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
#' @param criterion the criterion that chooses K: `"bic"`, `"icl"` or `"aic"`,
#'   in any case.
#' @param scoring how the clusters score the curves: `"projection"` or
#'   `"eigenvector"`; see the section Scoring.
#' @param residual projection scoring: `"free"` gives every cluster its own
#'   residual variance, `"common"` one residual variance shared by all
#'   clusters, and `"best"` (the default) fits both for every K and keeps the
#'   one of larger BIC, as Gaussian mixtures choose a covariance form.
#' @param subspace projection scoring: a number in (0, 1) lets the clusters
#'   differ only in the leading principal subspace of all curves that holds
#'   that share of their variance (outside it, one Gaussian common to all
#'   clusters); 1 lets them differ in the whole function space; `"best"`
#'   (the default) fits both 1 and 0.95 and keeps the form of larger BIC.
#' @param kmeansStart if `TRUE`, a k-means partition of the curves (in the
#'   L2 geometry of the functions, with 10 starts of its own) is tried as one
#'   more start after the random ones; the start of largest log-likelihood
#'   wins.
#' @param verbose if `TRUE`, report each fit as it ends with a message. For a
#'   progress bar, see the section Progress.
#' @param argvals for a matrix of curve values, the sampling points, one per
#'   column. By default the column names when they are numbers, else
#'   `1:ncol(data)` (for a matrix with no more rows than columns).
#' @param nbasis for a matrix of curve values or funData objects, the number
#'   of cubic B-splines, from 4 to the most that the sampling points
#'   determine (at most their number; an error message gives the bound). By
#'   default half the number of sampling points, at most 20.
#' @param varWeights for several functional variables, their weights in the
#'   inner product `<x, y> = sum_j w_j <x_j, y_j>`: `"variance"` (the
#'   default) gives every variable unit total variance, so that variables in
#'   different units count alike; `"equal"` uses the plain sum; or give one
#'   positive number per variable.
#' @param threads threads of each fit; see the section Reproducibility and
#'   parallel fits.
#' @return An object of class [CorvalaneFit][CorvalaneFit-class]: the results
#'   of the chosen fit, the criteria of all fits ([criteria()]) and the fits
#'   themselves ([selectK()]).
#' @seealso [CorvalaneFit-class] for the methods on the result, [mfpca()] for
#'   the functional PCA alone.
#' @examples
#' set.seed(1)
#' fit <- corvalane(berkeleyGrowth$height, K = 1:3, argvals = berkeleyGrowth$age,
#'                  nbasis = 12)
#' fit
#' table(cluster = clusters(fit), sex = berkeleyGrowth$sex)
#' criteria(fit)
#'
#' # the same curves as coefficients and Gram matrix, here those of berkeleyGrowth
#' fit2 <- corvalane(berkeleyGrowth, K = 2, nbInit = 5)
#' summary(fit2)
#'
#' # a progress bar over the values of K
#' if (requireNamespace("progressr", quietly = TRUE)) {
#'   progressr::with_progress(
#'     fit3 <- corvalane(berkeleyGrowth, K = 1:4, nbInit = 5))
#' }
#'
#' # curves held by the funData package
#' if (requireNamespace("funData", quietly = TRUE)) {
#'   heights <- funData::funData(berkeleyGrowth$age, berkeleyGrowth$height)
#'   fit4 <- corvalane(heights, K = 2, nbasis = 12, nbInit = 5)
#'   table(clusters(fit4), berkeleyGrowth$sex)
#' }
#' @export
corvalane <- function(data, K = 2:6, thd = 0.2, epsilon = 1e-6, nbInit = 10,
                      nbIterInit = 20, nbIteration = 200,
                      increaseDimension = TRUE, hard = FALSE,
                      fixedDimension = NULL,
                      criterion = c("bic", "icl", "aic"),
                      scoring = c("projection", "eigenvector"),
                      residual = c("best", "free", "common"), subspace = "best",
                      kmeansStart = TRUE, verbose = FALSE,
                      argvals = NULL, nbasis = NULL, varWeights = "variance",
                      threads = 1) {
  call <- match.call()
  # "BIC", as mclust users write it
  if (is.character(criterion)) criterion <- tolower(criterion)
  criterion <- checkChoice(criterion, c("bic", "icl", "aic"), "criterion")
  scoring <- checkChoice(scoring, c("projection", "eigenvector"), "scoring")
  residual <- checkChoice(residual, c("best", "free", "common"), "residual")
  curves <- asCurves(data, argvals = argvals, nbasis = nbasis, varWeights = varWeights)
  n <- nrow(curves$coefs)
  if (n < 2L) argError("'data' must hold at least 2 curves, not %d", n)
  if (!isWhole(K) || length(K) < 1L)
    argError("'K' must be whole numbers from 1 to %d (the number of curves)", n)
  if (any(K < 1 | K > n))
    argError("'K' must be whole numbers from 1 to %d (the number of curves); got %s",
             n, paste(K[K < 1 | K > n], collapse = ", "))
  K <- sort(unique(as.integer(K)))
  checkClusterable(curves$coefs, curves$basisProd, K)
  options <- list(
    thd = checkNumber(thd, "thd", 0, 1),
    epsilon = checkNumber(epsilon, "epsilon", 0),
    nbInit = checkInteger(nbInit, "nbInit", 1),
    nbIterInit = checkInteger(nbIterInit, "nbIterInit", 1),
    nbIteration = checkInteger(nbIteration, "nbIteration", 1),
    increaseDimension = checkFlag(increaseDimension, "increaseDimension"),
    hard = checkFlag(hard, "hard"),
    scoring = scoring,
    residual = residual,
    subspace = checkSubspace(subspace),
    kmeansStart = checkFlag(kmeansStart, "kmeansStart"),
    threads = checkInteger(threads, "threads", 1),
    fixedDimension = checkFixedDimension(fixedDimension, K,
                                         min(n, ncol(curves$coefs))))
  verbose <- checkFlag(verbose, "verbose")
  warnCrowdedK(n, ncol(curves$coefs), K)
  fitOverK(curves, K, options, criterion, verbose, call)
}

# The checked arguments of corvalane(); `engine` runs one fit from its input
# object (a seam for testing how failures are handled).
fitOverK <- function(curves, K, options, criterion, verbose, call,
                     engine = callEngine) {
  streams <- kStreams(max(K))
  # One task per K and model form, each form of a K from the stream of that
  # K: the unit of work of a parallel plan, and the same results on any plan.
  forms <- modelForms(options)
  tasks <- unlist(lapply(K, function(k) {
    # one cluster has one residual variance either way
    own <- if (k == 1L && any(forms$common %in% FALSE)) forms[!forms$common %in% TRUE, , drop = FALSE]
           else forms
    lapply(seq_len(nrow(own)), function(f)
      list(K = k, seed = streams[[k]], form = own[f, , drop = FALSE]))
  }), recursive = FALSE)
  callerSeed <- globalSeed()
  results <- tryCatch(
    runFits(tasks, curves$coefs, curves$basisProd, options, verbose, engine),
    finally = setGlobalSeed(callerSeed))
  results <- bestFormOfEachK(results, K)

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
# same results. Every finished fit signals progress through progressr, which
# shows it only where the user asked for it (progressr::handlers(global =
# TRUE) or progressr::with_progress()).
runFits <- function(tasks, coefs, basisProd, options, verbose, engine) {
  reporter <- if (requireNamespace("progressr", quietly = TRUE))
    progressr::progressor(steps = length(tasks)) else function(...) invisible()
  runTask <- reportingTask(reporter)
  if (parallelPlan()) {
    results <- futureFits(tasks, runTask, coefs, basisProd, options, engine)
    if (verbose) for (r in results) message(fitLine(r))
    return(results)
  }
  lapply(tasks, function(task) {
    r <- runTask(task, coefs, basisProd, options, engine)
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

# One future per task (a K and a model form). A worker that dies (killed for
# memory, say) loses its tasks only: they are run once more on fresh workers,
# and a task whose worker dies again becomes a failed fit.
futureFits <- function(tasks, fun, coefs, basisProd, options, engine) {
  fitOne <- quote(fun(task, coefs, basisProd, options, engine))
  launch <- function(i) tryCatch(
    future::future(fitOne, substitute = FALSE,
                   globals = list(fun = fun, task = tasks[[i]], coefs = coefs,
                                  basisProd = basisProd, options = options,
                                  engine = engine),
                   seed = tasks[[i]]$seed),
    FutureError = identity)
  collect <- function(f) if (inherits(f, "FutureError")) f
                         else tryCatch(future::value(f), FutureError = identity)
  lostWorker <- function(r) inherits(r, "FutureError")
  # The dead worker stays in the plan's pool: setting the plan again starts
  # fresh workers.
  freshWorkers <- function() {
    strategy <- future::plan()
    future::plan(future::sequential)
    future::plan(strategy)
  }

  results <- vector("list", length(tasks))
  # Larger K first: the longest fits start early and the short ones fill the
  # gaps at the end (each result is stored by its index, so the order of
  # submission changes no result).
  order <- order(-vapply(tasks, function(t) t$K, numeric(1)), seq_along(tasks))
  futures <- lapply(order, launch)
  for (j in seq_along(order)) results[[order[j]]] <- collect(futures[[j]])
  # A task lost with a worker is run again, alone on fresh workers, so that
  # a task that kills its worker again takes no other task with it.
  lost <- order[vapply(results[order], lostWorker, NA)]
  for (i in lost) {
    freshWorkers()
    results[[i]] <- collect(launch(i))
    if (lostWorker(results[[i]]))
      results[[i]] <- list(K = tasks[[i]]$K, fit = NULL,
                           error = paste("the worker fitting this K stopped:",
                                         conditionMessage(results[[i]])),
                           seconds = NA_real_, form = tasks[[i]]$form)
  }
  if (length(lost) > 0L) freshWorkers()
  results
}

reportingTask <- function(reporter) {
  force(reporter)
  function(task, ...) {
    r <- fitTask(task, ...)
    reporter(sprintf("K = %d%s", r$K, describeForm(r$form)))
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
                       hard = options$hard, fixedDimension = fixed,
                       scoring = if (is.null(options$scoring)) "projection" else options$scoring,
                       threads = if (is.null(options$threads)) 1 else options$threads,
                       startTik = kmeansStartTik(coefs, basisProd, K,
                                                 isTRUE(options$kmeansStart)))
  form <- if (is.null(task$form)) modelForms(options)[1L, ] else task$form
  if (!is.na(form$common)) {
    input@commonResidual <- form$common
    input@subspaceVariance <- form$share
  }
  start <- proc.time()[["elapsed"]]
  fit <- tryCatch(engine(input), error = function(e) {
    if (isTimeLimit(e)) stop(e)
    conditionMessage(e)
  })
  error <- if (is.character(fit)) fit else NA_character_
  list(K = K, fit = if (is.character(fit)) NULL else fit, error = error,
       seconds = proc.time()[["elapsed"]] - start, form = form)
}

# The model forms to fit for every K: for the projection scoring, a residual
# variance per cluster or common, and clusters in the whole space or in a
# common leading subspace; "best" asks for both and the form of larger BIC
# is kept, as Gaussian mixtures choose a covariance form.
modelForms <- function(options) {
  if (!identical(options$scoring, "projection") && !is.null(options$scoring))
    return(data.frame(common = NA, share = NA))
  residual <- if (is.null(options$residual)) "best" else options$residual
  subspace <- if (is.null(options$subspace)) "best" else options$subspace
  expand.grid(common = switch(residual, best = c(FALSE, TRUE), common = TRUE, free = FALSE),
              share = if (identical(subspace, "best")) c(1, 0.95) else subspace)
}

# Of the fits of every form of a K, the one of largest BIC; the K fails only
# when every form does, with the first form's error.
bestFormOfEachK <- function(results, K) {
  lapply(K, function(k) {
    mine <- Filter(function(r) r$K == k, results)
    ok <- Filter(function(r) !is.null(r$fit), mine)
    seconds <- sum(vapply(mine, function(r) r$seconds, numeric(1)))
    kept <- if (length(ok) == 0L) mine[[1L]] else {
      bic <- vapply(ok, function(r) r$fit@bic, numeric(1))
      bic[is.na(bic)] <- -Inf
      ok[[which.max(bic)]]
    }
    kept$seconds <- seconds
    kept
  })
}

describeForm <- function(form) {
  if (is.null(form) || is.na(form$common)) return("")
  sprintf(" (%s residual, %s)", if (form$common) "common" else "own",
          if (form$share < 1) sprintf("subspace of %g%% of the variance", 100 * form$share)
          else "whole space")
}

checkSubspace <- function(subspace) {
  if (identical(subspace, "best")) return(subspace)
  if (!is.numeric(subspace) || length(subspace) != 1L || is.na(subspace) ||
      subspace <= 0 || subspace > 1)
    argError("'subspace' must be \"best\" or one number in (0, 1], not %s",
             paste(format(subspace), collapse = ", "))
  subspace
}

# One-hot posteriors of a k-means partition of the whitened coefficients,
# whose Euclidean distances are the L2 distances of the curves; none (a 0 x 0
# matrix) when not asked for, for K = 1, or when k-means cannot split the curves.
kmeansStartTik <- function(coefs, basisProd, K, wanted) {
  none <- matrix(numeric(0), 0, 0)
  if (!wanted || K < 2L) return(none)
  # k-means squares its distances: near 1 they neither overflow nor
  # underflow, and a power of two changes no decision it takes.
  z <- whitenCoefs(coefs, basisProd)
  z <- z * nearOneFactor(z)
  km <- tryCatch(suppressWarnings(stats::kmeans(z, centers = K, nstart = 10L,
                                                iter.max = 50L)),
                 error = function(e) NULL)
  if (is.null(km) || length(unique(km$cluster)) < K) return(none)
  tik <- matrix(0, nrow(coefs), K)
  tik[cbind(seq_len(nrow(coefs)), km$cluster)] <- 1
  tik
}

# The power of two that brings the largest magnitude among `...` near 1 (1
# when they are all 0 or not finite): an exact rescaling, so that squares
# neither overflow nor underflow.
nearOneFactor <- function(...) {
  # range() makes no copy of a large matrix
  largest <- max(vapply(list(...), function(x) if (length(x)) max(abs(range(x))) else 0, 0))
  if (is.finite(largest) && largest > 0) 2^-round(log2(largest)) else 1
}

# coefs %*% L with W = L L', from the eigen-decomposition (W may be singular).
whitenCoefs <- function(coefs, basisProd) {
  e <- eigen((basisProd + t(basisProd)) / 2, symmetric = TRUE)
  keep <- e$values > 1e-12 * max(e$values)
  coefs %*% (e$vectors[, keep, drop = FALSE] %*% diag(sqrt(e$values[keep]), sum(keep)))
}

fitLine <- function(r) {
  if (is.null(r$fit))
    return(sprintf("K = %d%s: failed: %s", r$K, describeForm(r$form), r$error))
  f <- r$fit
  sprintf("K = %d%s: log-likelihood %.4g, BIC %.4g, ICL %.4g, dimensions %s%s (%.2f s)",
          r$K, describeForm(r$form), f@loglikelihood, f@bic, f@icl, paste(f@dimensions, collapse = " "),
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
      return(data.frame(K = r$K, loglikelihood = NA_real_, df = NA_integer_,
                        aic = NA_real_, bic = NA_real_, icl = NA_real_,
                        dimensions = NA_character_,
                        iterations = NA_integer_, converged = NA, empty = NA,
                        error = r$error, stringsAsFactors = FALSE))
    data.frame(K = r$K, loglikelihood = f@loglikelihood, df = freeParameters(f),
               aic = f@aic, bic = f@bic, icl = f@icl,
               dimensions = paste(f@dimensions, collapse = " "),
               iterations = iterations(f), converged = converged(f, epsilon),
               empty = f@empty, error = NA_character_, stringsAsFactors = FALSE)
  }
  table <- do.call(rbind, lapply(results, row))
  # the form kept for each K (projection scoring)
  form <- vapply(results, function(r) {
    if (is.null(r$fit) || is.null(r$form) || is.na(r$form$common)) return(NA_character_)
    sub(")$", "", sub("^ \\(", "", describeForm(r$form)))
  }, character(1))
  if (!all(is.na(form))) table$form <- form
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
