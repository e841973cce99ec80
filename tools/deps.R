# Installs from CRAN the R packages that building, checking and running the
# demo need and that are not installed yet. On Debian the Makefile installs
# most of them as r-cran-* packages first, so only fda (and what it pulls in)
# comes from here; elsewhere everything does.

repos <- "https://cloud.r-project.org"
# The packages to have; `Rscript tools/deps.R pkg ...` asks for others (the
# benchmarks' peers).
needed <- commandArgs(trailingOnly = TRUE)
if (length(needed) == 0L)
  needed <- c("Rcpp", "RcppEigen", "testthat", "roxygen2", "knitr", "rmarkdown",
              "future", "future.apply", "progressr", "fda")

missingPackages <- function() {
  needed[!vapply(needed, requireNamespace, logical(1), quietly = TRUE)]
}

todo <- missingPackages()
if (length(todo) == 0L) quit(save = "no", status = 0L)

# A non-root user cannot write to the system library; install into the
# personal library, which R puts on the search path once it exists.
lib <- .libPaths()[1L]
if (file.access(lib, 2L) != 0L) {
  lib <- Sys.getenv("R_LIBS_USER")
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  .libPaths(c(lib, .libPaths()))
}

message("Installing from CRAN into ", lib, ": ", paste(todo, collapse = ", "))
options(Ncpus = max(1L, parallel::detectCores(), na.rm = TRUE))
install.packages(todo, lib = lib, repos = repos)

# install.packages only warns when a package fails to build.
still <- missingPackages()
if (length(still) > 0L)
  stop("could not install: ", paste(still, collapse = ", "), call. = FALSE)
