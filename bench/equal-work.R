# Time per EM iteration against funHDDC with equal work: the same number of
# random starts and iterations, the convergence test off. funHDDC is timed as
# it is and with its numerical integration of curves against harmonics
# (fda::inprod) replaced by the exact Gram-matrix product, which isolates the
# engines: most of funHDDC's iteration is that quadrature, which curves given
# by coefficients do not need.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))
source(file.path(benchDir, "datasets.R"))
suppressPackageStartupMessages(library(funHDDC))
grDevices::pdf(NULL)  # funHDDC's scree plot wants a device

nbStarts <- 20
equalIter <- 10
thd <- 0.2
datasets <- labelledDatasets()

hddcIterations <- 0
invisible(suppressMessages(trace(".funhddc_e_step", quote(hddcIterations <<- hddcIterations + 1),
                                 where = asNamespace("funHDDC"), print = FALSE)))
countHddc <- function(expr) {
  hddcIterations <<- 0
  value <- expr
  list(value = value, iterations = hddcIterations)
}
hddc <- function(d)
  suppressWarnings(funHDDC(d$fd, K = d$K, model = "AkjBkQkDk", threshold = thd,
                           itermax = equalIter, eps = 0, init = "random", nb.rep = nbStarts,
                           show = FALSE))

# fda::inprod as funHDDC calls it (basis with basis, fd with fd, one basis),
# from the exact Gram matrix of the basis, computed once per basis, instead of
# quadrature.
gramCache <- new.env()
gramOf <- function(basis) {
  if (!identical(gramCache$basis, basis)) {
    gramCache$basis <- basis
    gramCache$gram <- fda::eval.penalty(basis, 0)
  }
  gramCache$gram
}
gramInprod <- function(fdobj1, fdobj2, ...) {
  basisOf <- function(x) if (inherits(x, "basisfd")) x else x$basis
  gram <- gramOf(basisOf(fdobj1))
  if (inherits(fdobj1, "basisfd") && inherits(fdobj2, "basisfd")) return(gram)
  coefsOf <- function(x) if (inherits(x, "basisfd")) diag(x$nbasis) else as.matrix(x$coefs)
  crossprod(coefsOf(fdobj1), gram %*% coefsOf(fdobj2))
}
withGramInprod <- function(expr) {
  imports <- parent.env(asNamespace("funHDDC"))
  original <- get("inprod", imports)
  unlockBinding("inprod", imports)
  assign("inprod", gramInprod, imports)
  on.exit({ assign("inprod", original, imports); lockBinding("inprod", imports) })
  expr
}

engineStarts <- function(d, scoring) {
  count <- 0
  for (s in seq_len(nbStarts)) {
    fit <- tryCatch(engineFit(d, K = d$K, nbInit = 1, nbIterInit = 1,
                              nbIteration = max(1, equalIter - 1), epsilon = -1, thd = thd,
                              scoring = scoring),
                    error = function(e) NULL)
    count <- count + if (is.null(fit)) 1 else length(fit@loglikTotal)
  }
  count
}

rows <- list()
for (d in datasets) {
  cat("equal work:", d$name, "\n")
  # the Gram version must fit the same model: same labels from the same seed
  same <- { set.seed(1); a <- hddc(d)$class; set.seed(1); b <- withGramInprod(hddc(d))$class
            !is.null(a) && !is.null(b) && adjustedRand(a, b) > 0.99 }
  hddcCount <- countHddc({ set.seed(1); hddc(d) })$iterations
  gramCount <- countHddc({ set.seed(1); withGramInprod(hddc(d)) })$iterations
  eigCount <- { set.seed(1); engineStarts(d, "eigenvector") }
  projCount <- { set.seed(1); engineStarts(d, "projection") }
  hddcTime <- medianTime({ set.seed(1); hddc(d) })
  gramTime <- medianTime({ set.seed(1); withGramInprod(hddc(d)) })
  eigTime <- medianTime({ set.seed(1); engineStarts(d, "eigenvector") })
  projTime <- medianTime({ set.seed(1); engineStarts(d, "projection") })
  perIter <- function(time, count) 1000 * time / count
  rows[[length(rows) + 1]] <- data.frame(
    data = d$name, n = nrow(d$coefs), p = ncol(d$coefs), K = d$K,
    funHDDC_ms = perIter(hddcTime, hddcCount), funHDDC_gram_ms = perIter(gramTime, gramCount),
    gram_same_labels = same,
    projection_ms = perIter(projTime, projCount), eigenvector_ms = perIter(eigTime, eigCount),
    ratio_funHDDC = perIter(hddcTime, hddcCount) / perIter(projTime, projCount),
    ratio_funHDDC_gram = perIter(gramTime, gramCount) / perIter(projTime, projCount))
}
equal <- do.call(rbind, rows)
print(equal)

writeResults("equal-work", c(
  "# Time per EM iteration against funHDDC, equal work",
  "",
  sprintf(paste("Both run %d random starts of %d iterations each with the convergence test off",
                "(funHDDC: `init = \"random\"`, `nb.rep = %d`, `itermax = %d`, `eps = 0`, model",
                "`AkjBkQkDk`, Cattell threshold %.1f; Corvalane: %d engine runs of %d iterations,",
                "scree threshold %.1f, `epsilon = -1`). Iterations are counted (funHDDC abandons a",
                "start whose cluster falls below 2 curves); the figures are milliseconds per",
                "iteration, medians of 5 runs with the same seed in the same process."),
          nbStarts, equalIter, nbStarts, equalIter, thd, nbStarts, equalIter, thd),
  "",
  paste("`funHDDC_ms` is funHDDC as it is: most of its iteration is `fda::inprod`, the",
        "numerical integration of every curve against the harmonics of each cluster, which",
        "curves given by basis coefficients do not need. `funHDDC_gram_ms` is funHDDC with",
        "`inprod` replaced by the exact product with the Gram matrix (`gram_same_labels`: it",
        "returns the same partition from the same seed), which compares the engines:",
        "`ratio_funHDDC_gram` is the engine comparison, `ratio_funHDDC` what a user of",
        "funHDDC sees. Corvalane's projection scoring is the default; the eigenvector",
        "scoring is the original method."),
  "",
  markdownTable(equal)))
