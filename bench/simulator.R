# The bench's own simulator against the default call: simulateCurves(n, p,
# K = 4) (bench/common.R) at p = 20, 30, 50 and 100 basis functions and
# n = 10^3 to 10^6 curves, corvalane(K = 1:6) with its defaults: the K it
# chooses, the ARI of its partition and of the fit at K = 4, and its time.
# Several seeds up to 10^4 curves, one beyond (the call takes minutes there).
#   SIMULATOR_N=1e3,1e4      the numbers of curves (default 1e3,1e4,1e5,1e6)
#   SIMULATOR_P=20,30        the basis sizes (default 20,30,50,100)
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))

envNumbers <- function(name, default) {
  v <- Sys.getenv(name, "")
  if (!nzchar(v)) return(default)
  as.numeric(strsplit(v, ",")[[1]])
}
ns <- envNumbers("SIMULATOR_N", c(1e3, 1e4, 1e5, 1e6))
ps <- envNumbers("SIMULATOR_P", c(20, 30, 50, 100))
started <- Sys.time()

rows <- list()
for (n in ns) for (p in ps) {
  seeds <- if (n <= 1e4) 1:3 else 1L
  for (seed in seeds) {
    s <- simulateCurves(n, p = p, K = 4, seed = seed)
    d <- corvalaneData(s$coefs, s$basisProd)
    group <- s$group
    rm(s)
    gc(FALSE)
    set.seed(seed)
    seconds <- system.time(fit <- corvalane(d, K = 1:6))[["elapsed"]]
    atFour <- fit@fits[["4"]]
    rows[[length(rows) + 1L]] <- data.frame(
      n = n, p = p, seed = seed, K = fit@K, ari = adjustedRand(clusters(fit), group),
      ari_at_4 = if (is.null(atFour)) NA_real_ else adjustedRand(atFour@cls, group),
      dimensions = paste(fit@dimensions, collapse = " "),
      form = criteria(fit)$form[criteria(fit)$chosen], seconds = seconds)
    cat(sprintf("n = %g, p = %d, seed %d: K = %d, ARI %.3f, %.1f s\n", n, p, seed, fit@K,
                rows[[length(rows)]]$ari, seconds))
    rm(fit, d)
  }
}
table <- do.call(rbind, rows)

# The sampling the simulator had before: 50 points at every p. At p = 50 the
# least-squares fit interpolates them, and the noise becomes oscillations
# between the points far larger than the curves: two directions of the
# coefficients hold 97 % of the variance and nothing of the groups, so the
# leading subspace of 95 % misses them. The default against the form that
# lets BIC take the whole space.
interpolated <- function(n, p, K = 4, seed = 1) {
  set.seed(seed)
  basis <- Corvalane:::bsplineBasis(c(0, 1), p)
  t <- seq(0, 1, length.out = 50)
  B <- Corvalane:::bsplineEval(basis, t)
  group <- sample.int(K, n, replace = TRUE)
  means <- sapply(seq_len(K), function(k) sin(2 * pi * k * t) + k / 2)
  values <- t(means[, group]) + rnorm(n, sd = 0.6) %o% cos(pi * t) +
    rnorm(n, sd = 0.3) %o% sin(3 * pi * t) + matrix(rnorm(n * length(t), sd = 0.05), n)
  list(coefs = t(qr.solve(B, t(values))), basisProd = Corvalane:::bsplineGram(basis), group = group)
}
luck <- do.call(rbind, lapply(list(0.95, "best"), function(subspace) {
  s <- interpolated(1e4, 50)
  set.seed(1)
  seconds <- system.time(fit <- corvalane(corvalaneData(s$coefs, s$basisProd), K = 1:6,
                                          subspace = subspace))[["elapsed"]]
  data.frame(n = 1e4, p = 50, subspace = as.character(subspace), K = fit@K,
             ari = adjustedRand(clusters(fit), s$group),
             form = criteria(fit)$form[criteria(fit)$chosen], seconds = seconds)
}))
met <- table$K == 4 & table$ari >= 0.95
writeResults("simulator", c(
  "# The bench's simulator against the default call", "",
  paste("`simulateCurves(n, p, K = 4)` of bench/common.R: 4 groups that differ in mean shape and in",
        "their main modes of variation, observed with noise at max(50, 2p + 10) points and fitted by",
        "least squares in p cubic B-splines; `corvalane(K = 1:6)` with its defaults. `K`: the K",
        "BIC chooses; `ari`: of its partition; `ari_at_4`: of the fit at K = 4; `seconds`: the",
        "whole call."),
  "", markdownTable(table, digits = 4), "",
  sprintf("- K = 4 chosen with an ARI of at least 0.95 in **%d of %d** runs.", sum(met), nrow(table)),
  "", "## Curves whose largest variance is noise", "",
  paste("The simulator's former sampling, 50 points at every p: at p = 50 least squares interpolates",
        "them and turns the noise into oscillations between the points that hold 97 % of the",
        "variance and nothing of the groups. The default subspace of 95 % of the variance then",
        "holds only them; `subspace = \"best\"` lets BIC choose the whole space instead."),
  "", markdownTable(luck, digits = 4),
  "", "## This run", "",
  sprintf("%s; %.0f s in all. Processor: %s.", format(Sys.Date()),
          as.numeric(difftime(Sys.time(), started, units = "secs")),
          sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1]))))
