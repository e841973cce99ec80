# Installs from CRAN the peers of the benchmarks that are not installed yet.
# On Debian `make bench-deps` installs mclust and ddalpha as r-cran-*
# packages first; funHDDC has no Debian package, so it comes from here
# (and, elsewhere, everything does).

repos <- "https://cloud.r-project.org"
needed <- c("fda", "mclust", "ddalpha", "funHDDC")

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
