# The labelled data sets of the clustering benchmarks, each in one cubic
# B-spline representation computed twice: by Corvalane (coefficients and
# exact Gram matrix) and by fda (an fd object for the peers).
suppressPackageStartupMessages({
  library(fda)
  library(ddalpha)
})

# ---- Data: values on a grid (or per curve), labels, K, number of B-splines --

fromDataf <- function(name, nbasis, transform = NULL) {
  d <- get(paste0("dataf.", name))()
  curves <- lapply(d$dataf, function(x) {
    if (is.null(transform)) x else transform(x)
  })
  list(name = name, curves = curves, labels = unlist(d$labels), nbasis = nbasis)
}

# Second derivative by central differences: on the tecator spectra it is the
# usual feature for the fat content.
secondDifference <- function(x) {
  h <- diff(x$args)[1]
  list(args = x$args[-c(1, length(x$args))], vals = diff(x$vals, differences = 2) / h^2)
}

# Breiman's waveforms: three classes of convex combinations of two of three
# shifted triangles, on 21 points, with unit Gaussian noise.
waveforms <- function(n, seed = 1) {
  set.seed(seed)
  t <- 1:21
  h <- list(pmax(6 - abs(t - 11), 0), pmax(6 - abs(t - 15), 0), pmax(6 - abs(t - 7), 0))
  pairs <- list(c(1, 2), c(1, 3), c(2, 3))
  labels <- rep(1:3, length.out = n)
  curves <- lapply(labels, function(k) {
    u <- runif(1)
    list(args = t, vals = u * h[[pairs[[k]][1]]] + (1 - u) * h[[pairs[[k]][2]]] + rnorm(21))
  })
  list(name = sprintf("waveforms (simulated, n = %d)", n), curves = curves, labels = labels,
       nbasis = 12)
}

# The curves in one basis, once in Corvalane's form (coefficients and exact
# Gram matrix) and once as an fda fd object smoothed by fda itself; both are
# least squares in the same equally spaced cubic B-splines.
represent <- function(set) {
  curves <- set$curves
  range <- range(unlist(lapply(curves, `[[`, "args")))
  basis <- Corvalane:::bsplineBasis(range, set$nbasis)
  fbasis <- fda::create.bspline.basis(range, nbasis = set$nbasis, norder = 4)
  grid <- curves[[1]]$args
  if (all(vapply(curves, function(x) identical(x$args, grid), logical(1)))) {
    values <- t(vapply(curves, `[[`, numeric(length(grid)), "vals"))
    coefs <- Corvalane:::bsplineSmooth(values, grid, basis)
    fdCoefs <- fda::smooth.basis(grid, t(values), fbasis)$fd$coefs
  } else {
    coefs <- t(vapply(curves, function(x) Corvalane:::bsplineSmooth(x$vals, x$args, basis),
                      numeric(set$nbasis)))
    fdCoefs <- vapply(curves, function(x) fda::smooth.basis(x$args, x$vals, fbasis)$fd$coefs[, 1],
                      numeric(set$nbasis))
  }
  dimnames(coefs) <- NULL
  dimnames(fdCoefs) <- NULL
  list(name = set$name, labels = set$labels, K = length(unique(set$labels)),
       coefs = coefs, basisProd = Corvalane:::bsplineGram(basis),
       fd = fda::fd(fdCoefs, fbasis),
       coefDiff = max(abs(coefs - t(fdCoefs))) / max(abs(coefs)))
}

simulated <- function(n, K = 4) {
  s <- simulateCurves(n, p = 20, K = K)
  list(name = sprintf("simulateCurves (n = %d, K = %d)", n, K), labels = s$group, K = K,
       coefs = s$coefs, basisProd = s$basisProd,
       fd = fda::fd(t(s$coefs), fda::create.bspline.basis(c(0, 1), nbasis = 20, norder = 4)),
       coefDiff = 0)
}

growthSet <- function() {
  g <- Corvalane::berkeleyGrowth
  fbasis <- fda::create.bspline.basis(range(g$age), nbasis = ncol(g$coefs), norder = 4)
  fdCoefs <- fda::smooth.basis(g$age, t(g$height), fbasis)$fd$coefs
  dimnames(fdCoefs) <- NULL
  list(name = "berkeleyGrowth", labels = g$sex, K = 2, coefs = unname(g$coefs),
       basisProd = g$basisProd, fd = fda::fd(fdCoefs, fbasis),
       coefDiff = max(abs(g$coefs - t(fdCoefs))) / max(abs(g$coefs)))
}

# Three families of curves: shifted bumps, linear trends and oscillations,
# each with its own random amplitude and noise.
families <- function(n, seed = 1) {
  set.seed(seed)
  t <- seq(0, 1, length.out = 40)
  labels <- rep(1:3, length.out = n)
  curves <- lapply(labels, function(k) {
    a <- rnorm(1, 1, 0.2)
    shape <- switch(k, exp(-((t - 0.4 + rnorm(1, 0, 0.05)) / 0.12)^2),
                    t - 0.5 + rnorm(1, 0, 0.1),
                    0.5 * sin(4 * pi * t + rnorm(1, 0, 0.2)))
    list(args = t, vals = a * shape + rnorm(length(t), sd = 0.1))
  })
  list(name = sprintf("3 families (simulated, n = %d)", n), curves = curves, labels = labels,
       nbasis = 15)
}

# The labelled sets of the comparison: real (growth, ddalpha) and simulated.
labelledDatasets <- function() list(
  growthSet(),
  represent(fromDataf("tecator", 20)),
  represent(within(fromDataf("tecator", 20, secondDifference), name <- "tecator, 2nd derivative")),
  represent(fromDataf("medflies", 10)),
  represent(fromDataf("population", 12)),
  represent(fromDataf("geneexp", 10)),
  represent(waveforms(300)),
  represent(families(300)),
  simulated(400))

