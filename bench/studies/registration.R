# What a model invariant to shifts of the curves could gain, measured
# before building one: the default corvalane() on each set as it is, and
# after a plain shift registration of its curves (each moved by the integer
# shift, at most a quarter of the grid, of largest covariance with the mean
# of the moved curves; five rounds; the ends held). The sets: the simulated
# ones whose classes are shapes at random shifts or phases (3 families,
# control charts, cylinder-bell-funnel), one whose classes are positions
# (waveforms), and real sets on a common grid.
#   REGISTRATION_SEEDS=1,2,3  REGISTRATION_CORES=8
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "..", "common.R"))
source(file.path(benchDir, "datasets.R"))

seeds <- as.integer(strsplit(Sys.getenv("REGISTRATION_SEEDS", "1,2,3"), ",")[[1]])
cores <- as.integer(Sys.getenv("REGISTRATION_CORES", "8"))

registered <- function(set, rounds = 5) {
  Y <- t(vapply(set$curves, `[[`, numeric(length(set$curves[[1]]$vals)), "vals"))
  m <- ncol(Y)
  shifts <- -round(m / 4):round(m / 4)
  moved <- function(y, s) y[pmin(pmax(seq_len(m) + s, 1), m)]
  Z <- Y
  for (r in seq_len(rounds)) {
    template <- colMeans(Z) - mean(Z)
    Z <- t(apply(Y, 1, function(y) {
      fit <- vapply(shifts, function(s) sum(moved(y, s) * template), numeric(1))
      moved(y, shifts[which.max(fit)])
    }))
  }
  set$curves <- lapply(seq_len(nrow(Z)), function(i) list(args = set$curves[[i]]$args, vals = Z[i, ]))
  set
}

# Median ARI at the known K and the K of BIC over 1:6, per seed.
defaultCall <- function(d) {
  r <- vapply(seeds, function(seed) {
    data <- corvalaneData(d$coefs, d$basisProd)
    set.seed(seed)
    atK <- corvalane(data, K = d$K)
    set.seed(seed)
    c(adjustedRand(clusters(atK), d$labels), corvalane(data, K = 1:6)@K)
  }, numeric(2))
  list(ari = stats::median(r[1, ]), K = paste(r[2, ], collapse = " "))
}

sets <- list(families(300), controlCharts(), cylinderBellFunnel(), waveforms(300),
             phoneme(), canadianWeather("Temperature.C"), fromDataf("tecator", 20))
rows <- parallel::mclapply(sets, function(set) {
  before <- represent(set)
  after <- represent(registered(set))
  a <- defaultCall(before)
  b <- defaultCall(after)
  data.frame(data = before$name, K = before$K, ari = a$ari, ari_registered = b$ari,
             K_by_bic = a$K, K_by_bic_registered = b$K, check.names = FALSE)
}, mc.cores = cores)
table <- do.call(rbind, rows)
for (column in c("ari", "ari_registered")) table[[column]] <- sprintf("%.2f", table[[column]])
writeResults("registration", c(
  "# A shift registration before the default call (bench/studies/registration.R)", "",
  paste("`corvalane()` with its defaults on each set as it is and after every curve is moved by",
        "the integer shift (at most a quarter of the grid, the ends held) of largest covariance",
        "with the mean of the moved curves (five rounds). `ari`: median over seeds",
        paste(seeds, collapse = ", "), "at the known K; `K_by_bic`: the K of",
        "`corvalane(K = 1:6)` at each seed."), "",
  markdownTable(table, digits = 2), "",
  paste("The registration is not part of the package: it is a measure of what clusters",
        "invariant to a shift of the curves could gain, and of what they would lose where the",
        "position of a feature is what tells the classes apart.")))
