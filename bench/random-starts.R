# The cost of a random start against an EM iteration, at n = 10^6 curves,
# p = 20 (simulateCurves(), 4 groups), the projection scoring.
#   - The draws of a soft start's posteriors: as they were drawn before
#     (K - 1 uniforms per curve through R's generator on one thread, a sort
#     per row: bench/random-starts.cpp) and as the package draws them now
#     (a counter stream keyed once per start, on the fit's threads; the
#     entry RcorvalaRandomStart), each against one iteration.
#   - A whole random start of one iteration (engineStart(): the draws, the
#     first M-step and E-step, the copies of the best state and the
#     criteria) against an iteration of a run from soft posteriors
#     (engineIteration()), for this build and for a reference build (the
#     main branch's, in CORVALANE_REFERENCE_LIB, by default build/libmain),
#     each build in its own R process (`Rscript random-starts.R --starts LIB
#     K THREADS` prints its start's and its iteration's seconds).
#   STARTS_K        numbers of clusters (default 4,6)
#   STARTS_THREADS  thread counts (default 1,8)
#   STARTS_ROUNDS   medians of this many runs (default 3; the draws: of 5 starts)
#   STARTS_QUALITY  before.rds,after.rds[,before2.rds,after2.rds...]: pairs of
#                   tables saved by bench/quality.R (QUALITY_SAVE) with two
#                   builds; their differences, set by set, are added to the results
args <- commandArgs(trailingOnly = TRUE)
if (length(args) == 4 && args[1] == "--starts") .libPaths(c(args[2], .libPaths()))
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))

n <- 1e6
rounds <- as.integer(Sys.getenv("STARTS_ROUNDS", "3"))

if (length(args) == 4 && args[1] == "--starts") {
  d <- simulateCurves(n, p = 20, K = 4)
  K <- as.integer(args[3])
  threads <- as.integer(args[4])
  start <- engineStart(d, K, "projection", threads = threads, times = rounds)
  iteration <- engineIteration(d, randomPosteriors(n, K), "projection", threads = threads,
                               times = rounds)$seconds
  cat(start, iteration, "\n")
  quit(save = "no")
}

envList <- function(name, default) {
  v <- Sys.getenv(name, "")
  if (nzchar(v)) trimws(strsplit(v, ",")[[1]]) else default
}
Ks <- as.integer(envList("STARTS_K", c("4", "6")))
threadCounts <- as.integer(envList("STARTS_THREADS", c("1", "8")))

old <- Sys.getenv("PKG_CXXFLAGS")
Sys.setenv(PKG_CXXFLAGS = paste(old, "-Wno-ignored-attributes"))
Rcpp::sourceCpp(file.path(benchDir, "random-starts.cpp"), cacheDir = tempfile("starts"))
Sys.setenv(PKG_CXXFLAGS = old)

# Median milliseconds of the draws of one start, before and now: 6 starts
# drawn into the same matrix, as a fit's starts are, the first left out (it
# also pays for the pages of the new matrix).
drawsBefore <- function(K) {
  set.seed(1)
  1e3 * stats::median(sortedSpacingsSeconds(as.integer(n), K, 6L)[-1])
}
drawsNow <- function(K, threads, hard = FALSE) {
  set.seed(1)
  1e3 * stats::median(.Call(Corvalane:::RcorvalaRandomStart, as.integer(n), K, hard, threads, 6L)$seconds[-1])
}

script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
builds <- c(this = dirname(system.file(package = "Corvalane")),
            reference = Sys.getenv("CORVALANE_REFERENCE_LIB", file.path(dirname(benchDir), "build", "libmain")))
if (!dir.exists(file.path(builds[["reference"]], "Corvalane"))) builds <- builds["this"]
# A build's start and iteration, in milliseconds, in a process of its own.
startAndIteration <- function(build, K, threads) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(shQuote(script), "--starts", shQuote(builds[[build]]), K, threads),
                 stdout = TRUE, env = "OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1")
  1e3 * as.numeric(strsplit(trimws(utils::tail(out, 1)), " +")[[1]][1:2])
}

rows <- list()
for (K in Ks) for (threads in threadCounts) {
  cat("K =", K, ", threads =", threads, "\n")
  runs <- lapply(names(builds), function(b) startAndIteration(b, K, threads))
  names(runs) <- names(builds)
  this <- runs[["this"]]
  ref <- if ("reference" %in% names(builds)) runs[["reference"]] else c(NA_real_, NA_real_)
  before <- if (threads == threadCounts[1]) drawsBefore(K) else rows[[length(rows)]]$draws_before_ms
  now <- drawsNow(K, threads)
  rows[[length(rows) + 1]] <- data.frame(
    K = K, threads = threads, iteration_ms = this[2],
    draws_before_ms = before, draws_now_ms = now, before_over_now = before / now,
    draws_before_over_iteration = before / this[2], draws_now_over_iteration = now / this[2],
    partition_now_ms = drawsNow(K, threads, hard = TRUE),
    start_ms = this[1], start_over_iteration = this[1] / this[2],
    reference_start_ms = ref[1], reference_iteration_ms = ref[2],
    reference_start_over_iteration = ref[1] / ref[2])
  print(rows[[length(rows)]])
}
tab <- do.call(rbind, rows)
processor <- processorName()

# The sets where a quality run of the second build differs from one of the
# first: the median ARI at the known K (default call; the eigenvector scoring
# from random starts alone), the forms kept, the K of BIC and ICL per seed.
qualityChanges <- function(beforeFile, afterFile) {
  before <- readRDS(beforeFile)
  after <- readRDS(afterFile)
  a <- before$tables$atK; b <- after$tables$atK
  ca <- before$tables$chooseK; cb <- after$tables$chooseK
  moved <- function(x, y) !(abs(x - y) <= 1e-9) & !(is.na(x) & is.na(y))
  changed <- moved(a$corvalane, b$corvalane) | moved(a$eigenvector, b$eigenvector) | a$form != b$form |
    ca$corvalane_bic != cb$corvalane_bic | ca$corvalane_icl != cb$corvalane_icl
  diffs <- data.frame(set = a$data, ari_before = a$corvalane, ari_after = b$corvalane,
                      eigenvector_before = a$eigenvector, eigenvector_after = b$eigenvector,
                      form_before = a$form, form_after = b$form,
                      bic_K_before = ca$corvalane_bic, bic_K_after = cb$corvalane_bic,
                      icl_K_before = ca$corvalane_icl, icl_K_after = cb$corvalane_icl)[changed, ]
  seeds <- if (is.null(before$seeds)) "?" else paste(before$seeds, collapse = ", ")
  c("", sprintf(paste("Seeds %s (`%s` against `%s`): the mean over the sets of the median ARI",
                      "of the default call %.3f before, %.3f after; of the eigenvector scoring",
                      "%.3f and %.3f. %d of %d sets unchanged; the others:"), seeds,
                basename(afterFile), basename(beforeFile), mean(a$corvalane), mean(b$corvalane),
                mean(a$eigenvector), mean(b$eigenvector), sum(!changed), length(changed)), "",
    markdownTable(diffs))
}
qualityFiles <- envList("STARTS_QUALITY", character(0))
qualityLines <- character(0)
if (length(qualityFiles) >= 2) {
  pairs <- seq(1, length(qualityFiles) - 1, by = 2)
  qualityLines <- c("", "## The quality bench before and after", "",
                    paste("bench/quality.R on the tuning sets, corvalane only (QUALITY_SKIP of every",
                          "peer, QUALITY_GRIDS=0), with each build (QUALITY_SAVE): the sets where",
                          "the median ARI at the known K of the default call (`ari`) or of the",
                          "eigenvector scoring, which starts from random starts alone",
                          "(`eigenvector`), the forms kept, or the K chosen by BIC or ICL (one",
                          "per seed) changed."),
                    unlist(lapply(pairs, function(i) qualityChanges(qualityFiles[i], qualityFiles[i + 1]))))
}

writeResults("random-starts", c(
  "# Random starts against an EM iteration, n = 10^6, p = 20",
  "",
  sprintf("Processor: %s; medians of %d runs (the draws: of 5 starts).", processor, rounds),
  "",
  paste("`iteration_ms`: one iteration of a run from soft posteriors (`engineIteration()`,",
        "this build). `draws_before_ms`: a soft start's posteriors drawn as before, one thread",
        "(K - 1 uniforms per curve through R's generator and a sort per row,",
        "bench/random-starts.cpp); `draws_now_ms`: as the package draws them now, on `threads`",
        "threads (normalised exponentials from a counter stream keyed once per start);",
        "`partition_now_ms`: a hard start's labels. `start_ms`: one random start of one",
        "iteration (`engineStart()`: the draws, the first M-step and E-step, the copies of the",
        "best state, the criteria), `start_over_iteration` its cost in iterations; the",
        "`reference_*` columns the same in the reference build (CORVALANE_REFERENCE_LIB; NA",
        "when none is installed), each build in its own process."),
  "",
  markdownTable(tab),
  qualityLines))
