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
#'   used for all clusters, or (with a single value of `K`) one per cluster,
#'   from 0 to min(number of curves, number of coefficients). With the
#'   projection scoring a cluster of dimension 0 keeps only its mean and its
#'   residual variance (an isotropic Gaussian). The random starts still
#'   choose their dimensions.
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
  # These defaults are the package's only ones: fitOptions() reads them.
  call <- match.call()
  # "BIC", as mclust users write it
  if (is.character(criterion)) criterion <- tolower(criterion)
  criterion <- checkChoice(criterion, c("bic", "icl", "aic"), "criterion")
  given <- mget(fitOptionNames, environment())
  curves <- asCurves(data, argvals = argvals, nbasis = nbasis, varWeights = varWeights)
  n <- nrow(curves$coefs)
  if (n < 2L) argError("'data' must hold at least 2 curves, not %d", n)
  K <- checkK(K, n)
  checkClusterable(curves$coefs, curves$basisProd, K)
  options <- checkFitOptions(given, K, n, ncol(curves$coefs))
  verbose <- checkFlag(verbose, "verbose")
  warnCrowdedK(n, ncol(curves$coefs), K)
  fitOverK(curves, K, options, criterion, verbose, call)
}

# The checked arguments of corvalane(); `engine` runs one fit from its input
# object (a seam for testing how failures are handled).
fitOverK <- function(curves, K, options, criterion, verbose, call,
                     engine = callEngine) {
  tasks <- fitTasks(K, options, kStreams(max(K)))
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
