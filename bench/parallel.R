# Speed-up of corvalane(K = 2:9) under a multisession plan against the same
# call in sequence, with identical results. One future per K and model form.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))
suppressPackageStartupMessages(library(future))

sizes <- as.numeric(strsplit(Sys.getenv("CORVALANE_BENCH_PARALLEL_N", "1e4,1e5"), ",")[[1]])
workers <- c(4L, 8L)
K <- 2:9
rows <- list()
for (n in sizes) {
  s <- simulateCurves(n, p = 20, K = 4)
  d <- corvalaneData(s$coefs, s$basisProd)
  run <- function() { set.seed(1); corvalane(d, K = K, nbInit = 5) }
  plan(sequential)
  sequentialTime <- system.time(reference <- run())[["elapsed"]]
  for (w in workers) {
    plan(multisession, workers = w)
    invisible(value(future(NULL)))  # workers started before the clock
    time <- system.time(fit <- run())[["elapsed"]]
    same <- isTRUE(all.equal(criteria(fit), criteria(reference)))
    rows[[length(rows) + 1]] <- data.frame(n = n, K = "2:9", workers = w,
                                           sequential_s = sequentialTime, parallel_s = time,
                                           speedup = sequentialTime / time,
                                           identical_criteria = same)
    plan(sequential)
  }
  print(do.call(rbind, rows))
}
result <- do.call(rbind, rows)
writeResults("parallel", c(
  "# Fits of several K in parallel",
  "",
  paste("`corvalane(K = 2:9, nbInit = 5)` on simulated curves (p = 20, 4 groups), in sequence and",
        "under `future::plan(multisession, workers = w)`, one run each in the same process",
        "(the workers are started before the clock). Every K and model form is its own future",
        "(4 forms per K by default, so 32 futures), each from the stream of its K: the results",
        "are identical on any plan (`identical_criteria`)."),
  "",
  markdownTable(result)))
