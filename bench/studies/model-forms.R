# Dimension rules and model forms of the projection model, prototyped in
# plain R and measured on labelled curves: the scree test against the
# penalised profile likelihood of each cluster's probabilistic PCA (penalty
# log n or log W_k), and the forms with free residuals, one common residual,
# and one covariance common to all clusters. Peer: mclust on the first 5
# functional principal component scores (unpenalised, the PCA of the
# whitened coordinates, as fda's pca.fd without smoothing).
#
#   Rscript bench/studies/model-forms.R            (about 3 minutes)
#
# Rows: one per rule x form x space (full: all of z; sub95: the clusters in
# the leading principal subspace of all curves holding 95 % of the variance,
# one isotropic Gaussian outside it), then "BIC among four/six", where BIC
# picks the form per K and then K, among today's four forms or with the
# common covariance added. A fit with a cluster of total weight below
# d_k + 2 is degenerate and is chosen only when nothing else is left.
#
# Everything here is self-contained: the EM is written out in the whitened
# coordinates z_i = L'x_i (W = LL'), where the L2 geometry of the curves is
# the Euclidean one.

suppressPackageStartupMessages({
  library(fda)
  library(mclust)
})

# --- data -------------------------------------------------------------------

whiten <- function(coefs, gram) {
  e <- eigen((gram + t(gram)) / 2, symmetric = TRUE)
  keep <- e$values > 1e-10 * e$values[1]
  z <- coefs %*% e$vectors[, keep, drop = FALSE] %*% diag(sqrt(e$values[keep]), sum(keep))
  sweep(z, 2, colMeans(z))
}

fdSet <- function(name, fdobj, labels) {
  list(name = name, z = whiten(t(fdobj$coefs), inprod(fdobj$basis, fdobj$basis)),
       labels = as.integer(factor(labels)))
}

weatherSet <- function() {
  temp <- CanadianWeather$dailyAv[, , "Temperature.C"]
  basis <- create.fourier.basis(c(0, 365), 15)
  fdSet("CanadianWeather (35, 4 regions, 15 Fourier)", smooth.basis(1:365 - 0.5, temp, basis)$fd,
        CanadianWeather$region)
}

growthSet <- function() {
  heights <- cbind(growth$hgtm, growth$hgtf)
  basis <- create.bspline.basis(range(growth$age), 15, norder = 6)
  sex <- rep(c("boy", "girl"), c(ncol(growth$hgtm), ncol(growth$hgtf)))
  fdSet("fda growth (93, sex, 15 B-splines order 6)", smooth.basis(growth$age, heights, basis)$fd, sex)
}

berkeleySet <- function() {
  env <- new.env()
  load(file.path("data", "berkeleyGrowth.rda"), envir = env)
  b <- env$berkeleyGrowth
  list(name = "berkeleyGrowth (93, sex, as shipped)", z = whiten(b$coefs, b$basisProd),
       labels = as.integer(b$sex))
}

# Three classes with a shifted mean and two strong directions each over a
# small isotropic noise, and a fourth class that is white noise about 0, in
# an orthonormal basis of 20 functions (Gram = I). shift sets how far apart
# the means are.
noiseClassSet <- function(nbPerClass = 50, r = 20, shift = 4, seed = 7) {
  set.seed(seed)
  classes <- lapply(1:3, function(k) {
    mean <- numeric(r); mean[k] <- shift
    directions <- qr.Q(qr(matrix(rnorm(r * 2), r, 2)))
    scores <- cbind(rnorm(nbPerClass, sd = 2), rnorm(nbPerClass, sd = 1.2))
    sweep(scores %*% t(directions), 2, mean, "+") + matrix(rnorm(nbPerClass * r, sd = 0.3), nbPerClass)
  })
  coefs <- rbind(do.call(rbind, classes), matrix(rnorm(nbPerClass * r, sd = 1), nbPerClass))
  list(name = sprintf("simulated, one class white noise (%d, 4, r = %d, shift %g)", 4 * nbPerClass, r, shift),
       z = whiten(coefs, diag(r)), labels = rep(1:4, each = nbPerClass))
}

# --- dimension rules ----------------------------------------------------------

nbDirectionParameters <- function(d, r) d * (r - (d + 1) / 2) + d

screeDimension <- function(values, thd = 0.2) {
  gaps <- abs(diff(pmax(values, 0)))
  nbGaps <- length(gaps)
  if (nbGaps <= 1) return(nbGaps)
  tail <- rev(cummax(rev(gaps)))
  below <- which(thd * max(gaps) > tail[-1])
  if (length(below)) below[1] else nbGaps
}

# Profile log-likelihood of a probabilistic PCA with d directions of weight
# W at the eigenvalues of its covariance; -Inf when no variance is left.
profileLoglik <- function(values, W, d) {
  r <- length(values)
  b <- mean(values[(d + 1):r])
  if (!(b > 0) || any(!(values[seq_len(d)] > 0))) return(-Inf)
  -W / 2 * (sum(log(values[seq_len(d)])) + (r - d) * log(b) + r * (1 + log(2 * pi)))
}

# Penalised profile log-likelihood of d = 0..cap directions. With b NULL the
# cluster has its own residual variance b_d = mean(values[-(1:d)]); with a
# number b, the residual variance is common to all clusters and fixed here,
# and the tail is scored with it.
penalisedProfile <- function(values, W, logPenalty, cap, b = NULL) {
  r <- length(values)
  vapply(0:cap, function(d) {
    kept <- values[seq_len(d)]
    if (is.null(b)) return(profileLoglik(values, W, d) - (nbDirectionParameters(d, r) + 1) * logPenalty / 2)
    if (any(!(kept > 0))) return(-Inf)
    -W / 2 * (sum(log(kept)) + d + (r - d) * log(b) + sum(values[(d + 1):r]) / b + r * log(2 * pi)) -
      nbDirectionParameters(d, r) * logPenalty / 2
  }, 0)
}

rankCap <- function(values) max(min(sum(values > 1e-10 * values[1]), length(values)) - 1, 0)

# The dimension rules: the scree test; the penalised likelihood with log n
# (bicN) or log W_k (bicW); and the penalised likelihood below the scree
# test's dimension (bicCap).
chooseDimension <- function(values, W, n, rule, b = NULL) {
  cap <- rankCap(values)
  scree <- min(screeDimension(values), cap)
  if (rule == "scree") return(scree)
  if (rule == "bicCap") cap <- scree
  logPenalty <- if (rule == "bicW") log(max(W, 1)) else log(n)
  which.max(penalisedProfile(values, W, logPenalty, cap, b)) - 1
}

# With one residual variance for all clusters, the likelihood rules choose
# the d_k and b together: b pooled from the d_k, the d_k for that b, until
# they agree.
commonResidualDimensions <- function(eigs, W, n, rule, r) {
  d <- vapply(seq_along(eigs), function(k) chooseDimension(eigs[[k]]$values, W[k], n, rule), 0)
  if (rule == "scree") return(d)
  for (iteration in 1:20) {
    outside <- vapply(seq_along(eigs), function(k) sum(eigs[[k]]$values[(d[k] + 1):r]), 0)
    b <- sum(W * outside) / sum(W * (r - d))
    previous <- d
    d <- vapply(seq_along(eigs), function(k) chooseDimension(eigs[[k]]$values, W[k], n, rule, b), 0)
    if (identical(d, previous)) break
  }
  d
}

# --- EM of the projection model ---------------------------------------------

clusterMoments <- function(z, w) {
  W <- sum(w)
  mean <- colSums(w * z) / W
  centred <- sweep(z, 2, mean)
  list(W = W, mean = mean, scatter = crossprod(centred * sqrt(w)))
}

eigenOf <- function(S) {
  e <- eigen(S, symmetric = TRUE)
  list(values = pmax(e$values, 0), vectors = e$vectors)
}

# One cluster's parameters from its eigenpairs and its dimension.
clusterParameters <- function(mean, eig, d) {
  r <- length(eig$values)
  list(mean = mean, d = d, lambda = eig$values[seq_len(d)],
       Q = eig$vectors[, seq_len(d), drop = FALSE], b = mean(eig$values[(d + 1):r]))
}

mStep <- function(z, tik, form, rule) {
  n <- nrow(z); r <- ncol(z); K <- ncol(tik)
  moments <- lapply(seq_len(K), function(k) clusterMoments(z, tik[, k]))
  W <- vapply(moments, `[[`, 0, "W")
  if (any(!(W > 1e-8))) return(NULL)
  if (form == "commonCov") {
    eig <- eigenOf(Reduce(`+`, lapply(moments, `[[`, "scatter")) / sum(W))
    d <- chooseDimension(eig$values, sum(W), n, rule)
    clusters <- lapply(moments, function(m) clusterParameters(m$mean, eig, d))
  } else {
    eigs <- lapply(moments, function(m) eigenOf(m$scatter / m$W))
    d <- if (form == "commonRes") commonResidualDimensions(eigs, W, n, rule, r)
         else vapply(seq_len(K), function(k) chooseDimension(eigs[[k]]$values, W[k], n, rule), 0)
    clusters <- lapply(seq_len(K), function(k) clusterParameters(moments[[k]]$mean, eigs[[k]], d[k]))
    if (form == "commonRes") {
      outside <- vapply(clusters, function(cl) cl$b * (r - cl$d), 0)
      b <- sum(W * outside) / sum(W * (r - d))
      for (k in seq_len(K)) clusters[[k]]$b <- b
    }
  }
  list(proportions = W / n, W = W, clusters = clusters)
}

logDensities <- function(z, par) {
  r <- ncol(z)
  vapply(seq_along(par$clusters), function(k) {
    cl <- par$clusters[[k]]
    centred <- sweep(z, 2, cl$mean)
    scores <- centred %*% cl$Q
    residual <- rowSums(centred^2) - rowSums(scores^2)
    inside <- if (cl$d) rowSums(dnorm(scores, 0, rep(sqrt(cl$lambda), each = nrow(z)), log = TRUE)) else 0
    log(par$proportions[k]) + inside - (r - cl$d) / 2 * log(2 * pi * cl$b) - residual / (2 * cl$b)
  }, numeric(nrow(z)))
}

parameterCount <- function(par, r, form) {
  K <- length(par$clusters)
  d <- vapply(par$clusters, `[[`, 0, "d")
  base <- K - 1 + K * r
  switch(form,
         free = base + sum(nbDirectionParameters(d, r) + 1),
         commonRes = base + sum(nbDirectionParameters(d, r)) + 1,
         commonCov = base + nbDirectionParameters(d[1], r) + 1)
}

failedFit <- function(reason) list(loglik = -Inf, nu = 0, bic = -Inf, degenerate = TRUE, reason = reason)

em <- function(z, tik, form, rule, maxit = 300, tol = 1e-8) {
  floorVariance <- 1e-10 * sum(z^2) / length(z)
  previous <- -Inf
  for (iteration in seq_len(maxit)) {
    par <- mStep(z, tik, form, rule)
    if (is.null(par)) return(failedFit("empty cluster"))
    if (any(vapply(par$clusters, function(cl) !(cl$b > floorVariance), TRUE)))
      return(failedFit("zero residual variance"))
    ld <- logDensities(z, par)
    top <- apply(ld, 1, max)
    total <- top + log(rowSums(exp(ld - top)))
    loglik <- sum(total)
    tik <- exp(ld - total)
    if (abs(loglik - previous) < tol * abs(loglik)) break
    previous <- loglik
  }
  d <- vapply(par$clusters, `[[`, 0, "d")
  nu <- parameterCount(par, ncol(z), form)
  list(loglik = loglik, nu = nu, bic = 2 * loglik - nu * log(nrow(z)), labels = max.col(tik),
       d = d, W = par$W, degenerate = any(par$W < d + 2), reason = "")
}

hardPosteriors <- function(labels, K) {
  tik <- matrix(0, length(labels), K)
  tik[cbind(seq_along(labels), labels)] <- 1
  tik
}

# Best of a Ward start and a few k-means starts, preferring fits without a
# degenerate cluster.
fitK <- function(z, K, form, rule, nbKmeans = 3) {
  starts <- list(cutree(hclust(dist(z), "ward.D2"), K))
  for (s in seq_len(nbKmeans)) starts[[s + 1]] <- kmeans(z, K, nstart = 1, iter.max = 50)$cluster
  fits <- lapply(starts, function(s) em(z, hardPosteriors(s, K), form, rule))
  score <- vapply(fits, function(f) f$loglik - if (f$degenerate) 1e12 else 0, 0)
  fits[[which.max(score)]]
}

# --- measurement ---------------------------------------------------------------

# The clusters' coordinates: all of z, or its leading principal subspace
# holding a share of the variance, outside which one isotropic Gaussian
# common to all clusters holds the rest (its log-likelihood and its
# q (r - q) + (r - q) + 1 parameters enter every BIC of that space alike).
clusterSpace <- function(z, share) {
  n <- nrow(z); r <- ncol(z)
  if (share >= 1) return(list(name = "full", z = z, loglik = 0, nu = 0))
  pca <- prcomp(z)
  q <- min(which(cumsum(pca$sdev^2) / sum(pca$sdev^2) >= share)[1], r - 1)
  outside <- rowSums(z^2) - rowSums(pca$x[, 1:q, drop = FALSE]^2)
  s <- sum(outside) / (n * (r - q))
  list(name = sprintf("sub%g(q=%d)", 100 * share, q), z = pca$x[, 1:q, drop = FALSE],
       loglik = -0.5 * (n * (r - q) * log(2 * pi * s) + sum(outside) / s),
       nu = q * (r - q) + (r - q) + 1)
}

ariOf <- function(f, labels) if (is.null(f$labels)) NA else round(adjustedRandIndex(f$labels, labels), 2)

# Every K x form x space fit of one dimension rule; BIC of the whole model.
fitGrid <- function(set, rule, Ks, forms, shares) {
  grid <- list()
  for (share in shares) {
    space <- clusterSpace(set$z, share)
    for (form in forms) {
      set.seed(1)
      for (K in Ks) {
        f <- fitK(space$z, K, form, rule)
        f$bic <- 2 * (f$loglik + space$loglik) - (f$nu + space$nu) * log(nrow(set$z))
        grid[[length(grid) + 1]] <- list(form = paste(form, space$name), K = K, fit = f)
      }
    }
  }
  grid
}

# The K of largest BIC among fits without a degenerate cluster, or NA.
chooseK <- function(entries) {
  bic <- vapply(entries, function(e) if (e$fit$degenerate) -Inf else e$fit$bic, 0)
  if (all(!is.finite(bic))) return(NULL)
  entries[[which.max(bic)]]
}

summaryRow <- function(set, method, atTrue, chosen) {
  data.frame(set = set$short, method = method, ariTrueK = ariOf(atTrue$fit, set$labels),
             dims = paste(atTrue$fit$d, collapse = " "), degenerate = atTrue$fit$degenerate,
             Kbic = if (is.null(chosen)) NA else chosen$K,
             ariKbic = if (is.null(chosen)) NA else ariOf(chosen$fit, set$labels),
             chosenForm = if (is.null(chosen)) "" else chosen$form)
}

formChoices <- list(
  four = c("free full", "commonRes full", "free sub95", "commonRes sub95"),
  six = c("free full", "commonRes full", "free sub95", "commonRes sub95", "commonCov full", "commonCov sub95"))

measureSet <- function(set, Ks = 1:6, forms = c("free", "commonRes", "commonCov"),
                       rules = c("scree", "bicN", "bicCap"), shares = c(1, 0.95)) {
  K0 <- max(set$labels)
  rows <- list()
  for (rule in rules) {
    grid <- fitGrid(set, rule, Ks, forms, shares)
    names <- unique(vapply(grid, `[[`, "", "form"))
    for (name in names) {
      entries <- Filter(function(e) e$form == name, grid)
      atTrue <- Filter(function(e) e$K == K0, entries)[[1]]
      rows[[length(rows) + 1]] <- summaryRow(set, paste(rule, name), atTrue, chooseK(entries))
    }
    # What the package would do: BIC chooses the form per K, then K; once
    # among today's four forms, once with the common covariance added.
    for (choice in names(formChoices)) {
      among <- Filter(function(e) sub("\\(q=[0-9]+\\)", "", e$form) %in% formChoices[[choice]], grid)
      perK <- lapply(Ks, function(K) chooseK(Filter(function(e) e$K == K, among)))
      atTrue <- perK[[match(K0, Ks)]]
      if (!is.null(atTrue))
        rows[[length(rows) + 1]] <- summaryRow(set, paste(rule, "BIC among", choice), atTrue,
                                               chooseK(Filter(Negate(is.null), perK)))
    }
  }
  scores <- prcomp(set$z)$x[, 1:5]
  peerTrue <- Mclust(scores, G = K0, verbose = FALSE)
  peerAll <- Mclust(scores, G = Ks, verbose = FALSE)
  rows[[length(rows) + 1]] <- data.frame(
    set = set$short, method = "mclust 5 scores",
    ariTrueK = round(adjustedRandIndex(peerTrue$classification, set$labels), 2),
    dims = "", degenerate = FALSE, Kbic = peerAll$G,
    ariKbic = round(adjustedRandIndex(peerAll$classification, set$labels), 2),
    chosenForm = paste(peerTrue$modelName, "/", peerAll$modelName))
  do.call(rbind, rows)
}

if (sys.nframe() == 0L) {
  sets <- list(weatherSet(), growthSet(), berkeleySet(), noiseClassSet(),
               noiseClassSet(nbPerClass = 40, shift = 2.5, seed = 8))
  shortNames <- c("weather", "growth", "berkeley", "noise4", "noise2.5")
  for (i in seq_along(sets)) sets[[i]]$short <- shortNames[i]
  for (set in sets) message(set$short, ": ", set$name)
  results <- do.call(rbind, lapply(sets, function(set) {
    message("measuring ", set$short)
    measureSet(set)
  }))
  options(width = 200)
  print(results, row.names = FALSE)
}
