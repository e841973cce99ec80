# The R-side cost of the package's calls into the compiled code on small data,
# where it is a fair share of a call: each operation's R call (arguments
# built, routine called, result read) at 150 curves, p = 12, K = 3, against
# the bare .Call of its routine on prebuilt arguments, and the whole
# corvalane(K = 1:6) call on berkeleyGrowth (93 curves) and on the 150 curves.
# With CORVALANE_BENCH_BEFORE (the library of an earlier version, e.g. an
# install of an earlier commit) the same R calls of both versions are timed,
# in fresh processes taken in turn, and compared.
#   CORVALANE_BENCH_BEFORE  library of the earlier version (optional)
#   CORVALANE_BENCH_ROUNDS  processes per version (default 3; medians)
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))

before <- Sys.getenv("CORVALANE_BENCH_BEFORE", "")
rounds <- as.integer(Sys.getenv("CORVALANE_BENCH_ROUNDS", "3"))
ownLibrary <- dirname(system.file(package = "Corvalane"))

# One process's measurements, microseconds, as "name=value" pairs on one line.
# The R calls exist in both versions; the bare routines in this one only.
measureCode <- '
ns <- asNamespace("Corvalane")
d <- simulateCurves(150, p = 12, K = 3, seed = 5)
X <- d$coefs; W <- d$basisProd
us <- function(expr, times = 400, rounds = 15) {
  e <- substitute(expr); f <- parent.frame()
  median(vapply(seq_len(rounds), function(r) {
    s <- proc.time()[[3]]; for (i in seq_len(times)) eval(e, f); (proc.time()[[3]] - s) / times * 1e6
  }, 0))
}
set.seed(1)
fit <- ns$callEngine(ns$engineInput(X, W, K = 3, nbInit = 1, nbIterInit = 2, nbIteration = 3,
                                    scoring = "projection"))
z <- ns$whitenCoefs(X, W)
starts <- lapply(1:3, function(s) z[sample(nrow(z), 3), , drop = FALSE])
captured <- NULL
suppressMessages(trace("fitFromStarts", quote(if (is.null(captured) && task$K == 3)
  captured <<- list(task = task, options = options)), where = ns, print = FALSE))
set.seed(1); invisible(corvalane(list(coefs = X, basisProd = W), K = 3))
suppressMessages(untrace("fitFromStarts", where = ns))
task <- captured$task; options <- captured$options; options$curveCache <- NULL
r <- list()
r$fitInput <- us(ns$taskInput(task, X, W, options), times = 2000)
r$fit <- us({set.seed(1); ns$callEngine(ns$taskInput(task, X, W, options))}, times = 100)
prebuilt <- ns$taskInput(task, X, W, options)
output <- methods::new("CorvalaneOutput")
r$fitBare <- us({set.seed(1); .Call(ns$RcorvalaMain, prebuilt, output)}, times = 100)
r$score <- us(ns$callScoringEngine(fit, X, threads = 1, basisProd = W))
r$moments <- us(ns$callCurveMoments(X, W))
r$kmeans <- us(ns$callKmeansEngine(z, starts, 10L, 1L))
if (exists("RcorvalaScore", envir = ns)) {
  params <- list(means = fit@means, harmonics = fit@harmonics, V = fit@V,
                 residualVar = fit@residualVar, priorProportions = fit@priorProportions,
                 dimensions = fit@dimensions, subspace = matrix(0, 0, 0))
  r$scoreBare <- us(.Call(ns$RcorvalaScore, X, W, params, 1L))
  r$momentsBare <- us(.Call(ns$RcorvalaCurveMoments, X, W))
  r$kmeansBare <- us(.Call(ns$RcorvalaKMeans, z, starts, 10L, 1L))
}
whole <- function(data) median(vapply(1:7, function(s) {
  set.seed(s); system.time(corvalane(data, K = 1:6))[["elapsed"]] }, 0)) * 1e6
r$callBerkeley <- whole(berkeleyGrowth)
r$call150 <- whole(list(coefs = X, basisProd = W))
cat(paste(names(r), unlist(r), sep = "=", collapse = " "), "\\n")'

measure <- function(library) {
  old <- Sys.getenv("R_LIBS")
  Sys.setenv(R_LIBS = paste(c(library, old[nzchar(old)]), collapse = ":"))
  on.exit(Sys.setenv(R_LIBS = old))
  pairs <- strsplit(strsplit(trimws(inChildProcess(measureCode)), " ")[[1]], "=")
  stats::setNames(as.numeric(vapply(pairs, `[`, "", 2L)), vapply(pairs, `[`, "", 1L))
}

libraries <- c(this = ownLibrary, if (nzchar(before)) c(before = before))
runs <- list()
for (round in seq_len(rounds)) for (v in names(libraries)) runs[[v]] <- rbind(runs[[v]], measure(libraries[[v]]))
medians <- lapply(runs, function(m) apply(m, 2, stats::median))

rows <- list(
  c("fit, the input of a task (taskInput)", "fitInput", NA),
  c("fit, a task's whole R call (input, .Call, output)", "fit", "fitBare"),
  c("scoring of the 150 curves under the fit", "score", "scoreBare"),
  c("check of the curves (moments)", "moments", "momentsBare"),
  c("k-means start, 3 starts", "kmeans", "kmeansBare"),
  c("corvalane(berkeleyGrowth, K = 1:6)", "callBerkeley", NA),
  c("corvalane(150 curves, K = 1:6)", "call150", NA))
this <- medians$this
table <- data.frame(
  call = vapply(rows, `[`, "", 1L),
  us = this[vapply(rows, `[`, "", 2L)],
  bare_us = vapply(rows, function(r) if (is.na(r[3])) NA_real_ else unname(this[r[3]]), 0),
  check.names = FALSE)
table$overhead_us <- round(table$us - table$bare_us, 1)
if (!is.null(medians$before)) {
  table$before_us <- medians$before[vapply(rows, `[`, "", 2L)]
  table$before_over_this <- table$before_us / table$us
}
lines <- c("# The R side of the calls into the compiled code",
           "",
           sprintf(paste("Generated by `bench/engine-calls.R`; %d processes per version, medians;",
                         "microseconds. 150 simulated curves (p = 12, K = 3) unless named; `bare_us`",
                         "is the routine's `.Call` on prebuilt arguments, `overhead_us` the rest of",
                         "the package's call.%s"), rounds,
                   if (nzchar(before)) " `before_us`: the same R call of the earlier version (CORVALANE_BENCH_BEFORE), timed in turn with this one." else ""),
           "", markdownTable(table))
writeResults("engine-calls", lines)
