# The labelled data sets of the clustering benchmarks, each in one cubic
# B-spline representation computed twice: by Corvalane (coefficients and
# exact Gram matrix) and by fda (an fd object for the peers).
# fds, shapes, funHDDC, funFEM, fda.usc, nlme, gamair, tidyfun (with tf),
# dtwclust, FDboost, mlr, HSAUR3, faraway, sm, dslabs and kohonen only ship
# data sets here (read without attaching them); the Makefile's bench-deps
# names them.
# ddalpha's sets come from its attached dataf.* functions; without it only
# those sets fail, so that a script can still build the others.
suppressPackageStartupMessages({
  library(fda)
  if (requireNamespace("ddalpha", quietly = TRUE)) library(ddalpha)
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

# ---- Sets new to the package: never used while it was tuned -----------------

# Curves stored as the columns of a matrix of values on a common grid.
fromColumns <- function(name, values, args, labels, nbasis) {
  curves <- lapply(seq_len(ncol(values)), function(i) list(args = args, vals = unname(values[, i])))
  list(name = name, curves = curves, labels = as.integer(factor(labels)), nbasis = nbasis)
}

# A data set of a package, loaded into a list without touching the search path.
packageData <- function(name, package) {
  env <- new.env()
  utils::data(list = name, package = package, envir = env)
  get(name, envir = env)
}

# 35 Canadian weather stations in 4 climate regions (fda): daily mean
# temperature, or log10 precipitation, averaged over 1960-1994.
canadianWeather <- function(variable = c("Temperature.C", "log10precip")) {
  variable <- match.arg(variable)
  w <- packageData("CanadianWeather", "fda")
  fromColumns(sprintf("Canadian weather, %s (fda)", if (variable == "log10precip")
    "log10 precipitation" else "temperature"),
    w$dailyAv[, , variable], seq_len(365), w$region, nbasis = 20)
}

# Log-periodograms of five phonemes ("aa", "ao", "dcl", "iy", "sh") at 150
# frequencies (fds: 400 curves each); `perClass` of each, drawn once.
phoneme <- function(perClass = 100) {
  classes <- c("aa", "ao", "dcl", "iy", "sh")
  set.seed(18)
  values <- do.call(cbind, lapply(classes, function(cl) {
    y <- packageData(cl, "fds")$y
    y[, sort(sample.int(ncol(y), perClass))]
  }))
  fromColumns(sprintf("phoneme, 5 classes (fds, %d each)", perClass), values, seq_len(150),
              rep(classes, each = perClass), nbasis = 20)
}

# Half-hourly electricity demand of Adelaide (fds, 508 weeks): Wednesdays,
# Saturdays and Sundays, `perClass` of each, drawn once.
electricityDemand <- function(perClass = 150) {
  days <- c("wednesdaydemand", "saturdaydemand", "sundaydemand")
  set.seed(18)
  values <- do.call(cbind, lapply(days, function(day) {
    y <- packageData(day, "fds")$y
    y[, sort(sample.int(ncol(y), perClass))]
  }))
  fromColumns(sprintf("Adelaide demand, Wed/Sat/Sun (fds, %d each)", perClass), values,
              seq_len(48), rep(days, each = perClass), nbasis = 15)
}

# Distance from the centroid along a closed outline (points x 2 x curves).
radiusCurves <- function(outlines) {
  apply(outlines, 3, function(x) sqrt(rowSums(sweep(x, 2, colMeans(x))^2)))
}

# Outlines of 76 T2 mouse vertebrae (shapes) of three groups bred for large,
# small or no selected body weight: the radius at 60 points along each
# outline, whose points correspond from one bone to the next.
mouseVertebrae <- function() {
  m <- packageData("mice", "shapes")
  fromColumns("mouse vertebrae outlines (shapes)", radiusCurves(m$outlines), seq_len(60),
              m$group, nbasis = 15)
}

# Outlines of 49 sand grains from a river or the sea (shapes): the radius at
# 50 points at about equal angles, started at the largest radius since the
# grains lie at random orientations.
sandGrains <- function() {
  s <- packageData("sand", "shapes")
  r <- radiusCurves(s$x)
  r <- apply(r, 2, function(x) { top <- which.max(x); x[(seq_along(x) + top - 2) %% length(x) + 1] })
  fromColumns("sand grain outlines (shapes)", r, seq_len(50), s$group, nbasis = 15)
}

# The synthetic control charts (Alcock and Manolopoulos, 1999), simulated
# from their published formulas: 60 points, mean 30 plus 2 times a U(-3, 3)
# noise; the six classes add nothing (pure noise), a cycle
# a sin(2 pi t / T) with a, T in U(10, 15), a trend of slope +-U(0.2, 0.5),
# or from a time in U(20, 40) on a shift of +-U(7.5, 20).
controlCharts <- function(perClass = 100, seed = 1) {
  set.seed(seed)
  t <- 1:60
  one <- function(k) {
    y <- 30 + 2 * runif(60, -3, 3)
    switch(k, y,
           y + runif(1, 10, 15) * sin(2 * pi * t / runif(1, 10, 15)),
           y + runif(1, 0.2, 0.5) * t, y - runif(1, 0.2, 0.5) * t,
           y + (t >= runif(1, 20, 40)) * runif(1, 7.5, 20),
           y - (t >= runif(1, 20, 40)) * runif(1, 7.5, 20))
  }
  labels <- rep(1:6, each = perClass)
  curves <- lapply(labels, function(k) list(args = t, vals = one(k)))
  list(name = sprintf("control charts, 6 classes (simulated, n = %d)", 6 * perClass),
       curves = curves, labels = labels, nbasis = 20)
}

# Cylinder, bell and funnel (Saito, 1994), simulated from the published
# formulas on 128 points: (6 + eta) times the indicator of [a, b], constant,
# rising or falling across it, plus unit Gaussian noise; a in U[16, 32],
# b - a in U[32, 96], eta standard normal.
cylinderBellFunnel <- function(perClass = 100, seed = 1) {
  set.seed(seed)
  t <- 1:128
  labels <- rep(1:3, each = perClass)
  curves <- lapply(labels, function(k) {
    a <- sample(16:32, 1); b <- a + sample(32:96, 1)
    inside <- (t >= a & t <= b) * (6 + rnorm(1))
    shape <- switch(k, inside, inside * (t - a) / (b - a), inside * (b - t) / (b - a))
    list(args = t, vals = shape + rnorm(128))
  })
  list(name = sprintf("cylinder-bell-funnel (simulated, n = %d)", 3 * perClass),
       curves = curves, labels = labels, nbasis = 20)
}

# Three linear families of curves on 50 points, two of them 2-dimensional:
# a sin(pi t) + b cos(2 pi t); 1.5 t + c sin(3 pi t); a bump at 0.5 with a
# random level and slope; coefficients standard normal, noise sd 0.3. A
# dimension rule that keeps one direction per cluster leaves the second one
# of two classes in the residual, and more clusters then buy it back.
linearFamilies <- function(perClass = 100, seed = 1) {
  set.seed(seed)
  t <- seq(0, 1, length.out = 50)
  labels <- rep(1:3, each = perClass)
  curves <- lapply(labels, function(k) {
    shape <- switch(k, rnorm(1) * sin(pi * t) + rnorm(1) * cos(2 * pi * t),
                    1.5 * t + rnorm(1) * sin(3 * pi * t),
                    2 * exp(-((t - 0.5) / 0.1)^2) + rnorm(1) + rnorm(1) * (t - 0.5))
    list(args = t, vals = shape + rnorm(length(t), sd = 0.3))
  })
  list(name = sprintf("linear families (simulated, n = %d)", 3 * perClass), curves = curves,
       labels = labels, nbasis = 15)
}

# Three classes with the same mean curve, sin(2 pi t), that differ in their
# covariance only: each varies mostly along its own function (cos(pi t),
# sin(3 pi t) or cos(4 pi t), sd 1) and little along the other two (sd
# 0.25), plus noise of sd 0.1 on 40 points. No method that compares means
# can tell them apart.
sameMeanDirections <- function(perClass = 100, seed = 1) {
  set.seed(seed)
  t <- seq(0, 1, length.out = 40)
  phi <- cbind(cos(pi * t), sin(3 * pi * t), cos(4 * pi * t))
  labels <- rep(1:3, each = perClass)
  curves <- lapply(labels, function(k) {
    sd <- rep(0.25, 3)
    sd[k] <- 1
    list(args = t, vals = sin(2 * pi * t) + drop(phi %*% rnorm(3, sd = sd)) +
           rnorm(length(t), sd = 0.1))
  })
  list(name = sprintf("same mean, 3 directions of variation (simulated, n = %d)", 3 * perClass),
       curves = curves, labels = labels, nbasis = 12)
}

# The labelled sets of the comparison: the nine the package was tuned on
# (growth, ddalpha, simulated), eight more that later sessions tuned on too,
# and two probes of what a model-based method must get right.
labelledDatasets <- function() list(
  growthSet(),
  represent(fromDataf("tecator", 20)),
  represent(within(fromDataf("tecator", 20, secondDifference), name <- "tecator, 2nd derivative")),
  represent(fromDataf("medflies", 10)),
  represent(fromDataf("population", 12)),
  represent(fromDataf("geneexp", 10)),
  represent(waveforms(300)),
  represent(families(300)),
  simulated(400),
  represent(canadianWeather("Temperature.C")),
  represent(canadianWeather("log10precip")),
  represent(phoneme()),
  represent(electricityDemand()),
  represent(mouseVertebrae()),
  represent(sandGrains()),
  represent(controlCharts()),
  represent(cylinderBellFunnel()),
  represent(linearFamilies()),
  represent(sameMeanDirections()))

# ---- Held out: sets never used while the defaults were chosen ----------------
# quality.R runs them apart (QUALITY_HELDOUT=1), after the defaults are fixed
# on labelledDatasets(), as a check on data the choice never saw.

# Hourly NOx levels in Poblenou, Barcelona (fda.usc, 115 days of 2005):
# working days against weekends and holidays.
poblenouNox <- function() {
  p <- packageData("poblenou", "fda.usc")
  rest <- p$df$day.week %in% c("6", "7") | p$df$day.festive == "1"
  fromColumns("Poblenou NOx, working day or not (fda.usc)", t(unclass(p$nox)$data), 0:23,
              ifelse(rest, "rest", "work"), nbasis = 12)
}

# Calcium in the mitochondria of intact heart cells (fda.usc, 89 curves over
# an hour at 360 points): control cells against cells given a protecting drug.
mitochondrialCalcium <- function() {
  m <- packageData("MCO", "fda.usc")
  fromColumns("mitochondrial calcium, intact cells (fda.usc)", t(unclass(m$intact)$data),
              unclass(m$intact)$argvals, m$classintact, nbasis = 20)
}

# Protein content of the milk of 79 cows in their first 12 weeks after
# calving (nlme), under three diets; a few weekly samples are missing.
milkProtein <- function() {
  m <- as.data.frame(packageData("Milk", "nlme"))
  m <- m[m$Time <= 12, ]
  cows <- split(m, as.character(m$Cow))
  list(name = "milk protein under 3 diets (nlme)",
       curves = unname(lapply(cows, function(x) list(args = x$Time, vals = x$protein))),
       labels = as.integer(factor(vapply(cows, function(x) as.character(x$Diet[1]), ""))),
       nbasis = 6)
}

# funHDDC's simulated sets: trigo (2 groups of trigonometric curves) and the
# first variable of triangle (3 groups of triangular shapes).
funHddcSet <- function(name) {
  x <- as.matrix(packageData(name, "funHDDC"))
  cols <- if (name == "trigo") 1:100 else 1:101
  fromColumns(sprintf("%s (funHDDC, simulated)", if (name == "trigo") "trigo" else
    "triangle, 1st variable"), t(x[, cols]), seq_along(cols), x[, ncol(x)], nbasis = 15)
}

# Cuevas, Febrero and Fraiman's (2007) first two-class model (ddalpha),
# drawn once: 100 curves of each class at 51 points.
cuevasModel <- function() {
  set.seed(18)
  d <- dataf.sim.1.CFF07(numTrain = 100, numTest = 0)$learn
  list(name = "Cuevas-Febrero-Fraiman model 1 (ddalpha, simulated)", curves = d$dataf,
       labels = unlist(d$labels) + 1L, nbasis = 12)
}

heldOutDatasets <- function() list(
  represent(poblenouNox()),
  represent(mitochondrialCalcium()),
  represent(milkProtein()),
  represent(funHddcSet("trigo")),
  represent(funHddcSet("triangle")),
  represent(cuevasModel()))

# ---- A wider held-out bench: sets no default was ever chosen on --------------
# Sources new to the benchmarks. The multivariate and sparse sets come in
# their own forms (representMultivariate(), sparse = TRUE); the others go
# through represent() as the sets above.

# Curves of a data frame in long form, one curve per `id`, each on its own
# points, labelled by the first `label` of the curve.
fromLong <- function(name, df, id, time, value, label, nbasis) {
  byCurve <- split(df, as.character(df[[id]]))
  byCurve <- lapply(byCurve, function(x) x[order(x[[time]]), ])
  list(name = name,
       curves = unname(lapply(byCurve, function(x) list(args = x[[time]], vals = x[[value]]))),
       labels = as.integer(factor(vapply(byCurve, function(x) as.character(x[[label]][1]), ""))),
       nbasis = nbasis)
}

# Protein mass spectra of the serum of men with a normal prostate, a benign
# enlargement or a cancer (gamair, from Adam et al. 2002; already averaged
# over 40 adjacent raw measurements): 264 intensities, on their index, which
# grows like the square root of the mass (2 to 20 kDa). Each man has two
# replicate spectra that correlate at about 0.98; only the first is kept, so
# that no curve has its twin in the set: 81 normal, 78 benign, 171 cancer.
prostateSpectra <- function() {
  p <- packageData("prostate", "gamair")
  man <- sub(".$", "", rownames(p$intensity))
  first <- !duplicated(man)
  fromColumns("prostate mass spectra, normal/benign/cancer (gamair)",
              t(p$intensity[first, ]), seq_len(ncol(p$intensity)), p$type[first], nbasis = 30)
}

# Fractional anisotropy along the corpus callosum (cca, 93 points; one
# curve lacks two) from diffusion tensor imaging of patients with
# multiple sclerosis and of healthy controls (tidyfun's dti_df, the DTI data
# of refund): the first visit of each of the 142 subjects, 100 cases and 42
# controls.
dtiFirstVisit <- function() {
  e <- new.env()
  utils::data("dti_df", package = "tidyfun", envir = e)
  d <- e$dti_df
  d[d$visit == 1, ]
}

tfCurves <- function(x, from = -Inf) {
  args <- tf::tf_arg(x)
  vals <- tf::tf_evaluations(x)
  lapply(seq_along(vals), function(i) {
    a <- if (is.list(args)) args[[i]] else args
    keep <- !is.na(vals[[i]]) & a >= from
    list(args = a[keep], vals = unname(vals[[i]][keep]))
  })
}

dtiCorpusCallosum <- function() {
  d <- dtiFirstVisit()
  list(name = "DTI corpus callosum FA, MS or control (tidyfun, 1st visit)",
       curves = tfCurves(d$cca), labels = as.integer(d$case), nbasis = 15)
}

# Body weight of 50 chicks from hatching to day 21 under four diets (base R's
# ChickWeight), weighed every other day. The chicks last weighed before day 18
# (3 died young) are dropped: their curves would leave the last B-splines
# undetermined. 47 chicks: 17, 10, 10 and 10 per diet.
chickWeight <- function() {
  ch <- as.data.frame(datasets::ChickWeight)
  last <- tapply(ch$Time, as.character(ch$Chick), max)
  ch <- ch[as.character(ch$Chick) %in% names(last)[last >= 18], ]
  fromLong("chick weight under 4 diets (datasets)", ch, "Chick", "Time", "weight", "Diet",
           nbasis = 6)
}

# Leaf weight per plant of soybean plots of two genotypes, a commercial
# variety (Forrest) and an experimental strain (PI #416937), over a season,
# in 1988, 1989 and 1990 (nlme): 48 plots, 24 of each. Samples after day 77,
# the end of the 1988 season, are dropped so that all the plots cover the
# same days: 7 to 10 samples per plot remain.
soybeanGrowth <- function() {
  s <- as.data.frame(nlme::Soybean)
  s <- s[s$Time <= 77, ]
  fromLong("soybean leaf weight, 2 varieties (nlme)", s, "Plot", "Time", "weight", "Variety",
           nbasis = 5)
}

# Log trunk size of 79 Sitka spruces over two growing seasons, 13
# measurements (nlme): 54 grown in two ozone-enriched chambers, 25 in two
# chambers of normal air (Diggle, Liang and Zeger 1994). The time axis counts
# growing days only (below).
spruceGrowth <- function() {
  s <- as.data.frame(nlme::Spruce)
  s$air <- ifelse(s$plot %in% c("1", "2"), "ozone", "normal")
  # The trees hardly grow over the winter between day 258 and day 469 (the
  # size is flat across it), and a spline over that gap invents a dip: the
  # second season starts 30 days after the first ends, as between samples.
  s$days <- ifelse(s$days > 400, s$days - (469 - 258 - 30), s$days)
  fromLong("spruce growth, ozone or normal air (nlme)", s, "Tree", "days", "logSize", "air",
           nbasis = 8)
}

# Loading (available bikes over docks) of the Paris bike-sharing stations,
# hourly over a week of September 2014 (funFEM): the 127 stations on a hill,
# where users who return a bike earn a bonus, against 254 of the 1062 others,
# drawn once.
velibStations <- function() {
  v <- packageData("velib", "funFEM")
  set.seed(18)
  keep <- sort(c(which(v$bonus == 1), sample(which(v$bonus == 0), 2 * sum(v$bonus == 1))))
  fromColumns("Velib station loading, hill or not (funFEM)", t(as.matrix(v$data[keep, ])),
              seq_len(ncol(v$data)), ifelse(v$bonus[keep] == 1, "hill", "flat"), nbasis = 25)
}

# Same mean, different covariances: three groups of curves around one mean
# function, sin(2 pi t) + t on 50 points of [0, 1], that differ only in how
# they vary: in the orthonormal sines s_j = sqrt(2) sin(j pi t), group 1 has
# scores of sd 1 and 0.5 on s_1, s_2; group 2 the same on s_3, s_4; group 3
# sd 0.25 on s_1 and 0.8 on s_5. Every curve has a little of all five
# (sd 0.05) and point noise of sd 0.1. 100 curves per group.
sameMeanCovariances <- function(perClass = 100, seed = 1) {
  set.seed(seed)
  t <- seq(0, 1, length.out = 50)
  s <- sapply(1:5, function(j) sqrt(2) * sin(j * pi * t))
  sds <- rbind(c(1, 0.5, 0, 0, 0), c(0, 0, 1, 0.5, 0), c(0.25, 0, 0, 0, 0.8))
  labels <- rep(1:3, each = perClass)
  curves <- lapply(labels, function(k) {
    scores <- rnorm(5, sd = sqrt(sds[k, ]^2 + 0.05^2))
    list(args = t, vals = sin(2 * pi * t) + t + drop(s %*% scores) + rnorm(50, sd = 0.1))
  })
  list(name = sprintf("same mean, 3 covariances (simulated, n = %d)", 3 * perClass),
       curves = curves, labels = labels, nbasis = 15)
}

# Viscosity of a resin while it cures in a mold (FDboost; Raffelt, TU
# Munich), in a 2^5 design of low and high settings, 2 runs each: the log
# viscosity over the first 101 s, measured every 2 s by a rotating blade
# (later samples come from another measuring method, which its authors call
# qualitative), labelled by the temperatures of the tool and of the resin,
# the two factors that FDboost's own example models: 4 classes of 16 runs.
# The tool's temperature parts the curves clearly, the resin's far less.
resinViscosity <- function() {
  v <- packageData("viscosity", "FDboost")
  keep <- v$timeAll <= 101
  fromColumns("resin viscosity, tool x resin temperature (FDboost)",
              t(log(unclass(v$visAll)[, keep])), v$timeAll[keep],
              interaction(v$T_C, v$T_A), nbasis = 10)
}

# ---- Held out, several functional variables per curve -----------------------

# `set$variables` holds, per variable, its name, curves and nbasis. Corvalane
# gets the coefficients of the variables side by side and a block-diagonal
# Gram matrix weighted as corvalane()'s default weights a list of fd objects
# (each variable unit total variance); `grams` and `columns` keep the blocks
# unweighted, to weight them otherwise. The peers get `fd`, a list of fd
# objects, one per variable (funHDDC takes it as it is; mclust takes the
# pca.fd() scores of each).
representMultivariate <- function(set) {
  parts <- lapply(set$variables, function(v)
    represent(list(name = v$name, curves = v$curves, labels = set$labels, nbasis = v$nbasis)))
  grams <- lapply(parts, `[[`, "basisProd")
  weights <- Corvalane:::variableWeights("variance", lapply(parts, function(r)
    list(name = r$name, coefs = r$coefs)), grams)
  sizes <- vapply(parts, function(r) ncol(r$coefs), integer(1))
  columns <- split(seq_len(sum(sizes)), rep(seq_along(sizes), sizes))
  G <- matrix(0, sum(sizes), sum(sizes))
  for (i in seq_along(parts)) G[columns[[i]], columns[[i]]] <- weights[i] * grams[[i]]
  names(columns) <- names(weights) <- names(grams) <- vapply(set$variables, `[[`, "", "name")
  list(name = set$name, labels = set$labels, K = length(unique(set$labels)),
       multivariate = TRUE, coefs = do.call(cbind, lapply(parts, `[[`, "coefs")),
       basisProd = G, columns = columns, weights = weights, grams = grams,
       fd = stats::setNames(lapply(parts, `[[`, "fd"), names(columns)),
       coefDiff = max(vapply(parts, `[[`, numeric(1), "coefDiff")))
}

# Two variables in different units, each needed: variable 1 (40 points on
# [0, 1]) tells group 1 from groups 2 and 3 by a bump of height 0.8 at 0.6;
# variable 2 (60 points on [0, 2], in units 50 times larger) tells group 3
# from groups 1 and 2 by 0.8 sin(pi s / 2). Within a group the curves vary by
# a score shared by both variables (sd 0.3) and one of each (sd 0.4), with
# point noise of sd 0.1 (in the units of variable 1). 100 curves per group.
twoVariables <- function(perClass = 100, seed = 1) {
  set.seed(seed)
  t <- seq(0, 1, length.out = 40)
  u <- seq(0, 2, length.out = 60)
  labels <- rep(1:3, each = perClass)
  one <- lapply(labels, function(k) {
    z <- rnorm(3, sd = c(0.3, 0.4, 0.4))
    x <- sin(2 * pi * t) + (k != 1) * 0.8 * exp(-((t - 0.6) / 0.15)^2) +
      z[1] * cos(pi * t) + z[2] * sin(3 * pi * t) + rnorm(40, sd = 0.1)
    y <- cos(pi * u) + (k == 3) * 0.8 * sin(pi * u / 2) +
      z[1] + z[3] * cos(2 * pi * u) + rnorm(60, sd = 0.1)
    list(list(args = t, vals = x), list(args = u, vals = 50 * y))
  })
  list(name = sprintf("two variables, units 1 and 50 (simulated, n = %d)", 3 * perClass),
       labels = labels,
       variables = list(list(name = "x", curves = lapply(one, `[[`, 1), nbasis = 12),
                        list(name = "y", curves = lapply(one, `[[`, 2), nbasis = 15)))
}

# Fractional anisotropy along two tracts of the same 142 subjects of
# dtiCorpusCallosum() (first visits): the corpus callosum and the right
# corticospinal tract (rcst, 55 points). 19 rcst curves start at 0.222 only,
# so that tract is kept on [0.222, 1] for all (43 points, which every curve
# has), where every curve determines its B-splines.
dtiTracts <- function() {
  d <- dtiFirstVisit()
  list(name = "DTI cca + rcst FA, MS or control (tidyfun, 1st visit)",
       labels = as.integer(d$case),
       variables = list(list(name = "cca", curves = tfCurves(d$cca), nbasis = 15),
                        list(name = "rcst", curves = tfCurves(d$rcst, from = 0.222),
                             nbasis = 10)))
}

# Pen-tip velocities, horizontal and vertical, of characters written by one
# writer (dtwclust's CharTrajMV, from the UCI character trajectories; 109 to
# 205 samples each, put on [0, 1]): 5 samples of each of 6 of its 20
# characters, drawn once. dtwclust's univariate CharTraj repeats most of
# these series, so it is not used as well.
characterTrajectories <- function(nbChars = 6) {
  e <- new.env()
  utils::data("uciCT", package = "dtwclust", envir = e)
  set.seed(18)
  chars <- sort(sample(levels(e$CharTrajLabels), nbChars))
  keep <- which(e$CharTrajLabels %in% chars)
  one <- function(column) lapply(e$CharTrajMV[keep], function(x)
    list(args = seq(0, 1, length.out = nrow(x)), vals = unname(x[, column])))
  list(name = sprintf("character pen velocities x + y, %d characters (dtwclust)", nbChars),
       labels = as.integer(factor(as.character(e$CharTrajLabels[keep]))),
       variables = list(list(name = "VelX", curves = one("VelX"), nbasis = 15),
                        list(name = "VelY", curves = one("VelY"), nbasis = 15)))
}

# ---- Held out, sparse curves ------------------------------------------------

# Three groups of smooth curves on 100 points of [0, 1]: sin(pi t), then
# 0.8 sin(pi t) + 0.4 sin(2 pi t), then sin(pi t) with a dip of depth 0.5 at
# 0.5; each curve shifted by a score of sd 0.3 and tilted by one of sd 0.2 on
# sqrt(2) cos(pi t), with point noise of sd 0.05. 100 curves per group.
smoothGroups <- function(perClass = 100, seed = 1) {
  set.seed(seed)
  t <- seq(0, 1, length.out = 100)
  means <- cbind(sin(pi * t), 0.8 * sin(pi * t) + 0.4 * sin(2 * pi * t),
                 sin(pi * t) - 0.5 * exp(-((t - 0.5) / 0.1)^2))
  labels <- rep(1:3, each = perClass)
  curves <- lapply(labels, function(k)
    list(args = t, vals = means[, k] + rnorm(1, sd = 0.3) +
           rnorm(1, sd = 0.2) * sqrt(2) * cos(pi * t) + rnorm(100, sd = 0.05)))
  list(name = sprintf("3 smooth groups (simulated, n = %d)", 3 * perClass), curves = curves,
       labels = labels, nbasis = 12)
}

# smoothGroups() seen at 5 to 10 of its 100 points per curve, drawn at random:
# `curves` holds the sparse observations (args, vals) of each curve, which
# dense smoothing cannot fit one by one; `dense` is the full set through
# represent(), for reference. `nbasis` is a basis size for a model of sparse
# curves that pools the points.
sparseGroups <- function(perClass = 100, seed = 1) {
  dense <- smoothGroups(perClass, seed)
  set.seed(seed + 100)
  curves <- lapply(dense$curves, function(x) {
    keep <- sort(sample.int(length(x$args), sample(5:10, 1)))
    list(args = x$args[keep], vals = x$vals[keep])
  })
  list(name = sprintf("3 smooth groups, 5-10 points per curve (simulated, n = %d)",
                      3 * perClass),
       curves = curves, labels = dense$labels, K = length(unique(dense$labels)),
       sparse = TRUE, nbasis = 8, dense = represent(dense))
}

# The new held-out sets: those that go through represent(), as the sets
# above, then the multivariate ones (multivariate = TRUE, `fd` a list of fd
# objects) and the sparse one (sparse = TRUE, no coefficients).
newHeldOutDatasets <- function() list(
  represent(prostateSpectra()),
  represent(dtiCorpusCallosum()),
  represent(chickWeight()),
  represent(soybeanGrowth()),
  represent(spruceGrowth()),
  represent(velibStations()),
  represent(resinViscosity()),
  represent(sameMeanCovariances()),
  representMultivariate(twoVariables()),
  representMultivariate(dtiTracts()),
  representMultivariate(characterTrajectories()),
  sparseGroups())

# ---- A third held-out batch: sources no benchmark had used ------------------
# quality.R runs these apart (QUALITY_HELDOUT=2).

# Gun-Point (Ratanamahatana and Keogh 2004; mlr's gunpoint.task): the
# horizontal position of an actor's right hand over 150 video frames (5 s),
# while drawing a replica gun from a hip holster and pointing it, or
# pointing a bare finger: 100 motions of each, labelled by the task's
# class (1 or 2). The values come normalised per curve.
gunPoint <- function() {
  d <- mlr::getTaskData(packageData("gunpoint.task", "mlr"), functionals.as = "matrix")
  fromColumns("Gun-Point, gun or finger (mlr)", t(unname(d$fd)), seq_len(ncol(d$fd)),
              d$X1, nbasis = 20)
}

# Sonar returns (Gorman and Sejnowski 1988; mlr's sonar.task, from mlbench)
# of a chirp bounced off a metal cylinder or a cylindrical rock from several
# angles: the energy in each of 60 successive frequency bands, integrated
# over time, as a curve over the band: 111 mines and 97 rocks.
sonarReturns <- function() {
  d <- mlr::getTaskData(packageData("sonar.task", "mlr"))
  fromColumns("sonar returns, mine or rock (mlr)", t(as.matrix(d[, paste0("V", 1:60)])),
              1:60, d$Class, nbasis = 20)
}

# Log death rates of Australian men and of Australian women by single year
# of age, 0 to 100, for each calendar year 1901-2003 (fds): 103 curves of
# each sex. Within a sex the curves drift with the century (infant
# mortality falls by a factor over 20); between the sexes, averaged over
# the years, men die more at every age below 99, most as young adults.
australianMortality <- function() {
  men <- packageData("ausmale", "fds")
  women <- packageData("ausfemale", "fds")
  fromColumns("Australian log mortality by age, men or women (fds)", cbind(men$y, women$y),
              men$x, rep(c("men", "women"), c(ncol(men$y), ncol(women$y))), nbasis = 20)
}

# Plasma inorganic phosphate of 20 controls and 13 obese subjects at 8
# times over 5 hours after an oral glucose challenge (HSAUR3, from Davis
# 2002).
glucosePhosphate <- function() {
  p <- packageData("phosphate", "HSAUR3")
  times <- as.numeric(sub("^t", "", names(p)[-1]))
  fromColumns("plasma phosphate after glucose, control or obese (HSAUR3)",
              t(as.matrix(p[, -1])), times, p$group, nbasis = 6)
}

# Yearly income of 85 heads of household of the Panel Study of Income
# Dynamics, 1968-1990, aged 25 to 39 in 1968 (faraway), as log(income +
# 100) (the book's own scale, which tames the few incomes near zero),
# labelled by sex. The 50 people seen from 1970 or earlier to 1988 or later
# with no gap over 3 years are kept, so that every curve spans the years:
# 18 women and 32 men.
psidIncome <- function() {
  p <- packageData("psid", "faraway")
  p$logIncome <- log(p$income + 100)
  spans <- vapply(split(p$year, p$person), function(y)
    min(y) <= 70 && max(y) >= 88 && max(diff(sort(y))) <= 3, logical(1))
  p <- p[p$person %in% as.integer(names(spans)[spans]), ]
  fromLong("PSID log income 1968-1990, women or men (faraway)", p, "person", "year",
           "logIncome", "sex", nbasis = 7)
}

# Coronary sinus potassium of 32 dogs at 1, 3, ..., 13 minutes after a
# coronary occlusion (sm, from Grizzle and Allen 1969): 8 controls and 8 of
# each of three treatments that the paper describes.
dogPotassium <- function() {
  d <- packageData("dogs", "sm")
  fromColumns("dog coronary potassium, 4 treatments (sm)", t(as.matrix(d[, -1])),
              c(1, 3, 5, 7, 9, 11, 13), d$Group, nbasis = 5)
}

# Children per woman in 1960-2013 (dslabs' gapminder, from the Gapminder
# Foundation; 2014 on is missing for some) of the countries of Africa (51),
# the Americas (36), Asia (47) and Europe (39), labelled by continent; the 12
# of Oceania are left out, too few for a class. Where and when the fall of
# fertility starts differs between continents.
gapminderFertility <- function() {
  g <- packageData("gapminder", "dslabs")
  g <- g[g$continent != "Oceania" & g$year <= 2013, ]
  g$continent <- droplevels(g$continent)
  fromLong("fertility 1960-2013, 4 continents (dslabs)", g, "country", "year", "fertility",
           "continent", nbasis = 12)
}

# Yeast genes through the cell cycle (kohonen's yeast, from Spellman et al.
# 1998): log expression ratios after synchronisation by alpha factor (18
# samples, every 7 minutes over 119) and by elutriation (14 samples, every
# 30 minutes over 390), two variables of each gene, labelled by the phase of
# the cycle that Spellman et al. assign to the gene's peak, M/G1, G1, S, G2
# or M. The 592 genes
# with both series complete; at most 90 of each phase, drawn once: 88, 90,
# 46, 90 and 90.
yeastCellCycle <- function(perClass = 90) {
  y <- packageData("yeast", "kohonen")
  complete <- which(stats::complete.cases(y$alpha) & stats::complete.cases(y$elu))
  set.seed(18)
  keep <- sort(unlist(lapply(split(complete, y$class[complete]), function(i)
    if (length(i) > perClass) sample(i, perClass) else i)))
  one <- function(x, times) lapply(keep, function(i) list(args = times, vals = unname(x[i, ])))
  list(name = sprintf("yeast cell cycle, alpha + elutriation, 5 phases (kohonen, <= %d each)",
                      perClass),
       labels = as.integer(y$class[keep]),
       variables = list(list(name = "alpha", curves = one(y$alpha, seq(0, 119, by = 7)),
                             nbasis = 10),
                        list(name = "elutriation", curves = one(y$elu, seq(0, 390, by = 30)),
                             nbasis = 9)))
}

# Three groups of sizes 80, 15 and 5 % (320, 60 and 20 curves by default)
# on 50 points of [0, 1]. All share sin(2 pi t); the second adds a bump
# 0.8 exp(-((t - 0.3) / 0.1)^2), the third subtracts one at 0.7. The large
# group varies much, along sqrt(2) cos(pi t) (sd 0.6) and sqrt(2) sin(2 pi t)
# (sd 0.4); the small ones little, along sqrt(2) cos(2 pi t) (sd 0.3) or by
# their level (sd 0.3). Point noise of sd 0.15.
unequalSizes <- function(n = 400, seed = 1) {
  set.seed(seed)
  t <- seq(0, 1, length.out = 50)
  bump <- function(at) 0.8 * exp(-((t - at) / 0.1)^2)
  means <- cbind(sin(2 * pi * t), sin(2 * pi * t) + bump(0.3), sin(2 * pi * t) - bump(0.7))
  sizes <- round(n * c(0.8, 0.15, 0.05))
  labels <- rep(1:3, sizes)
  curves <- lapply(labels, function(k) {
    shape <- switch(k,
      rnorm(1, sd = 0.6) * sqrt(2) * cos(pi * t) + rnorm(1, sd = 0.4) * sqrt(2) * sin(2 * pi * t),
      rnorm(1, sd = 0.3) * sqrt(2) * cos(2 * pi * t),
      rnorm(1, sd = 0.3))
    list(args = t, vals = means[, k] + shape + rnorm(50, sd = 0.15))
  })
  list(name = sprintf("sizes 80/15/5 %% (simulated, n = %d)", sum(sizes)), curves = curves,
       labels = labels, nbasis = 15)
}

# Two groups with one mean, t + 0.5 sin(2 pi t) on 40 points of [0, 1], and
# the same principal functions, the orthonormal sines sqrt(2) sin(j pi t),
# j = 1, 2, 3: the first varies along j = 1 with sd 1, the second with sd
# 0.1; along j = 2 and 3 both have sd 0.3. Point noise of sd 0.1. The groups
# overlap where the first one's score is small: even the true densities
# misclassify about 1 curve in 10.
varianceAlongOneFunction <- function(perClass = 150, seed = 1) {
  set.seed(seed)
  t <- seq(0, 1, length.out = 40)
  phi <- sapply(1:3, function(j) sqrt(2) * sin(j * pi * t))
  labels <- rep(1:2, each = perClass)
  curves <- lapply(labels, function(k) {
    scores <- rnorm(3, sd = c(if (k == 1) 1 else 0.1, 0.3, 0.3))
    list(args = t, vals = t + 0.5 * sin(2 * pi * t) + drop(phi %*% scores) + rnorm(40, sd = 0.1))
  })
  list(name = sprintf("variance along one function, 1 or 0.1 (simulated, n = %d)", 2 * perClass),
       curves = curves, labels = labels, nbasis = 12)
}

# The third held-out batch: six real sets of one variable, one of two, and
# two simulated probes. None is used anywhere above.
freshHeldOutDatasets <- function() list(
  represent(gunPoint()),
  represent(sonarReturns()),
  represent(australianMortality()),
  represent(glucosePhosphate()),
  represent(psidIncome()),
  represent(dogPotassium()),
  represent(gapminderFertility()),
  representMultivariate(yeastCellCycle()),
  represent(unequalSizes()),
  represent(varianceAlongOneFunction()))
