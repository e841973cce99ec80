# Iterations of the main run per K and form, and what they cost, under the
# absolute stopping rule (epsilon = 1e-6 on the log-likelihood), the
# relative one (|dL| <= epsilon |L|) and the one per curve (|dL| <= epsilon n)
# for a few epsilon: simulateCurves(n,
# K = 3), K = 1:6, the default forms, one seed. ARI of the fit at K = 3 and
# of the fit chosen by BIC against the simulated groups.
source(file.path(local({
  args <- commandArgs(trailingOnly = FALSE)
  file <- sub("^--file=", "", args[grep("^--file=", args)])
  if (length(file)) dirname(normalizePath(file[1])) else "bench/studies"
}), "..", "common.R"))

sizes <- as.numeric(strsplit(Sys.getenv("CORVALANE_BENCH_N", "10000"), ",")[[1]])
rules <- list(list(name = "absolute 1e-6 (before)", tolerance = "absolute", epsilon = 1e-6),
              list(name = "relative 1e-5", tolerance = "relative", epsilon = 1e-5),
              list(name = "relative 1e-6", tolerance = "relative", epsilon = 1e-6),
              list(name = "per curve 1e-3", tolerance = "perCurve", epsilon = 1e-3),
              list(name = "per curve 1e-4 (default)", tolerance = "perCurve", epsilon = 1e-4),
              list(name = "per curve 1e-5", tolerance = "perCurve", epsilon = 1e-5))
if (nzchar(Sys.getenv("CORVALANE_BENCH_RULES")))
  rules <- rules[as.integer(strsplit(Sys.getenv("CORVALANE_BENCH_RULES"), ",")[[1]])]
lines <- c("# Stopping rules (bench/studies/stopping-rule.R)", "",
           paste("simulateCurves(n, p = 20, K = 3), K = 1:6, default forms and starts, seed 1;",
                 "iterations of the main run of each K, the largest over its forms",
                 "(in brackets the form kept), ARI at K = 3 (form kept) and at the K chosen by BIC."), "")
for (n in sizes) {
  s <- simulateCurves(n, p = 20, K = 3)
  data <- corvalaneData(s$coefs, s$basisProd)
  rows <- list()
  for (rule in rules) {
    set.seed(1)
    seconds <- system.time(fit <- corvalane(data, K = 1:6, tolerance = rule$tolerance,
                                            epsilon = rule$epsilon))[["elapsed"]]
    crit <- criteria(fit)
    kept <- Corvalane:::bestRowOfEachK(crit)
    its <- vapply(1:6, function(k) sprintf("%d (%d)", max(crit$iterations[crit$K == k], na.rm = TRUE),
                                          crit$iterations[kept[k]]), "")
    at3 <- selectK(fit, 3)
    rows[[length(rows) + 1]] <- data.frame(
      rule = rule$name, t(setNames(its, paste0("K=", 1:6))),
      seconds = round(seconds, 1), ariK3 = round(adjustedRand(clusters(at3), s$group), 3),
      Kbic = fit@K, ariChosen = round(adjustedRand(clusters(fit), s$group), 3),
      loglikPerCurve = round(fit@loglikelihood / n, 2),
      check.names = FALSE)
    print(rows[[length(rows)]])
  }
  lines <- c(lines, sprintf("## n = %d", n), "", markdownTable(do.call(rbind, rows)), "")
}
writeResults(Sys.getenv("CORVALANE_BENCH_OUT", "stopping-rule"), lines)
