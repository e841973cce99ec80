# simulate(): curves drawn from a fitted mixture, each cluster the Gaussian
# that its parameters describe in the whitened coordinates of the Gram matrix.

#' Simulate curves from a fitted functional mixture
#'
#' Draws sets of curves from the mixture of a fit made with the projection
#' scoring: every curve gets a cluster drawn with the mixing proportions,
#' then the cluster's mean plus each of its principal functions times the
#' square root of its variance times a standard normal draw, plus a residual
#' of the cluster's residual variance spread evenly (in the L2 inner product)
#' over the directions of the function space its principal functions leave.
#' With a common leading subspace the clusters differ inside it only, and
#' outside it every curve gets the common Gaussian there: the variance of
#' each principal component of all curves outside the subspace along its
#' function (or one variance in every direction outside). The curves are
#' thus drawn from exactly the Gaussians whose densities the fit computes
#' (see the section Model of [corvalane()]).
#'
#' The curves are returned as coefficients in the fit's basis with the fit's
#' Gram matrix, its functional variables and their weights: a
#' [corvalaneData()] object, which [corvalane()] fits as it is, whatever form
#' the fitted curves were given in (values smoothed on B-splines, fd objects,
#' funData objects, coefficients). Giving such curves as values or fd objects
#' instead would smooth them again and weigh the variables afresh. The
#' coefficients of a variable are in the columns `data$blocks[[j]]$columns`,
#' in the basis `data$blocks[[j]]$basis` (for `fda::fd()`, transpose them).
#'
#' @param object a [CorvalaneFit][CorvalaneFit-class] made with
#'   `scoring = "projection"` on curves observed on a common grid or given in
#'   a basis (not the model of sparsely observed curves).
#' @param nsim the number of data sets to draw.
#' @param seed `NULL`, or one whole number given to [set.seed()] before the
#'   draws; the caller's random-number state is then restored afterwards.
#' @param n the number of curves of each data set, by default those of the
#'   fit.
#' @param ... nothing: an argument not listed here is an error.
#' @return For `nsim = 1`, a [corvalaneData()] object of `n` curves (rows of
#'   `coefs`) with the attribute `"cluster"`, the cluster (1 to K) each curve
#'   was drawn from. For `nsim > 1`, a list of `nsim` such objects. Either
#'   way the result has the attribute `"seed"`, as [stats::simulate()]
#'   describes it: `seed` with the generator's kind as its attribute
#'   `"kind"`, or without a seed the value of `.Random.seed` the draws
#'   started from.
#' @seealso [bootstrapLRT()], which tests K against K + 1 on curves drawn
#'   here.
#' @examples
#' set.seed(1)
#' fit <- corvalane(berkeleyGrowth, K = 2, nbInit = 5)
#' curves <- simulate(fit, seed = 2)
#' curves
#' table(attr(curves, "cluster"))
#'
#' # the simulated curves fitted again, in the fit's own data form
#' refit <- corvalane(curves, K = 2, nbInit = 5)
#' table(drawn = attr(curves, "cluster"), fitted = clusters(refit))
#' @importFrom stats simulate
#' @export
simulate.CorvalaneFit <- function(object, nsim = 1, seed = NULL, n = NULL, ...) {
  refuseDots(..., call = "simulate()", formals = c("object", "nsim", "seed", "n"))
  object <- checkSimulable(object)
  nsim <- checkInteger(nsim, "nsim", 1)
  n <- if (is.null(n)) nrow(object@tik) else checkInteger(n, "n", 1)
  state <- simulationSeed(seed)
  if (!is.null(seed)) on.exit(setGlobalSeed(state$caller))
  draw <- mixtureSampler(object)
  sets <- lapply(seq_len(nsim), function(i) draw(n))
  result <- if (nsim == 1L) sets[[1L]] else sets
  attr(result, "seed") <- state$seed
  result
}

# A fit whose parameters describe a density of its curves: the projection
# scoring, dense curves, and valid slots.
checkSimulable <- function(object) {
  object <- checkFitObject(object)
  if (isSparseFit(object))
    argError(paste("simulate() draws curves in the fit's basis; a fit of sparsely observed",
                   "curves models their values at their own points, which it cannot draw:",
                   "fit curves on a common grid or in a basis"))
  if (length(object@means) == 0L)
    argError(paste("simulate() needs a fit made with scoring = \"projection\": the eigenvector",
                   "scoring gives the curves no density to draw from; refit with",
                   "corvalane(..., scoring = \"projection\")"))
  object
}

# The seed handling of stats::simulate(): the state to record (the value
# given to set.seed() with the generator's kind, else the state the draws
# start from) and the caller's state, to put back when a seed was given.
simulationSeed <- function(seed) {
  if (is.null(globalSeed())) stats::runif(1)
  caller <- globalSeed()
  if (is.null(seed)) return(list(seed = caller, caller = caller))
  if (!isWhole(seed) || length(seed) != 1L)
    argError("'seed' must be NULL or one whole number, for set.seed()")
  set.seed(seed)
  list(seed = structure(seed, kind = as.list(RNGkind())), caller = caller)
}

# A function of n that draws n curves from the fit's mixture. Write W = L L'
# (L p x r, r the rank), so that a curve's whitened coordinates are z = x L
# and the L2 geometry is the Euclidean one of z. Cluster k is Gaussian there,
# with mean mu_k and covariance
#   Q diag(lambda) Q' + b (P - Q Q') + outside,
# Q = L'H the cluster's principal functions (orthonormal, as h'Wh = 1), P
# the projector on the common subspace (the identity without one) and
# outside the common Gaussian beyond it. A whitened draw z becomes the
# coefficients x = m_k + (z - m_k L) B with B = D^(-1/2) V' (W = V D V' on
# its range), so that x L = z and the part of m_k that W does not see is
# kept. Each term is a factor F with F'F its covariance (a projector is its
# own factor), and the rows of all of them, mapped by B, are the factor of
# the cluster's covariance in coefficients; the triangle of its QR
# decomposition is a p-row factor of the same covariance, so that a draw
# costs p normal numbers and one product, as a Cholesky factor would, without
# squaring the factor (the covariance may be singular).
mixtureSampler <- function(fit) {
  W <- fit@data$basisProd
  e <- gramEigen(W)
  V <- e$vectors[, e$keep, drop = FALSE]
  root <- sqrt(e$values[e$keep])
  L <- V * rep(root, each = nrow(V))
  B <- t(V) / root
  r <- e$rank
  K <- fit@K
  d <- as.integer(fit@dimensions)
  U <- if (length(fit@subspace)) crossprod(L, fit@subspace)
  P <- if (is.null(U)) diag(r) else U %*% t(U)
  outside <- outsideFactor(fit, L, U, r)
  clusters <- lapply(seq_len(K), function(k) {
    Q <- crossprod(L, fit@harmonics[[k]][, seq_len(d[k]), drop = FALSE])
    m <- fit@means[k, ]
    centre <- drop(m %*% L)
    # outside the subspace the clusters share the centre of all curves
    if (!is.null(U)) {
      common <- drop(fit@subspaceCentre %*% L)
      centre <- drop(centre %*% P) + common - drop(common %*% P)
    }
    room <- if (is.null(U)) r else ncol(U)
    b <- if (d[k] < room) fit@residualVar[k] else 0
    factor <- rbind(sqrt(fit@V[k, seq_len(d[k])]) * t(Q),
                    if (b > 0) sqrt(b) * (P - Q %*% t(Q)),
                    outside) %*% B
    list(mean = m + drop((centre - drop(m %*% L)) %*% B), factor = triangularFactor(factor))
  })
  proportions <- as.vector(fit@proportions)
  blocks <- fit@data$blocks
  argvals <- fit@data$argvals
  p <- nrow(W)
  function(n) {
    labels <- sample.int(K, n, replace = TRUE, prob = proportions)
    coefs <- matrix(0, n, p)
    for (k in seq_len(K)) {
      rows <- which(labels == k)
      nk <- length(rows)
      if (nk == 0L) next
      R <- clusters[[k]]$factor
      coefs[rows, ] <- matrix(stats::rnorm(nk * nrow(R)), nk) %*% R +
        rep(clusters[[k]]$mean, each = nk)
    }
    data <- newCurves(coefs, W, blocks, argvals = argvals)
    attr(data, "cluster") <- labels
    data
  }
}

# R with R'R = F'F, at most ncol(F) rows: the triangle of F's QR
# decomposition, its columns put back in order after the pivoting.
triangularFactor <- function(F) {
  if (nrow(F) == 0L) return(F)
  decomposition <- qr(F)
  R <- qr.R(decomposition)
  R[, order(decomposition$pivot), drop = FALSE]
}

# The factor of the common Gaussian outside a subspace U (r x q, whitened):
# along the principal functions of all curves there with their variances, or
# with one variance in every direction outside; none without a subspace.
outsideFactor <- function(fit, L, U, r) {
  if (is.null(U) || ncol(U) >= r) return(NULL)
  H <- fit@outsideHarmonics
  if (length(H)) return(sqrt(fit@outsideVar) * t(crossprod(L, H)))
  sqrt(fit@outsideVar[1L]) * (diag(r) - U %*% t(U))
}
