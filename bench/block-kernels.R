# Microseconds per block of 512 rows of the passes' products at p = 20: the
# package's kernels (the portable one on the compiler's vectors, the wide
# one on AVX2 and FMA) against Eigen's own product of the same block, built
# with the package's compiler flags. `*_over_eigen` < 1: the kernel is faster.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))

# The kernels' sources and this file's entry points in one shared library,
# compiled in a temporary copy so that no object lands in src/.
kernelLibrary <- function() {
  src <- normalizePath(file.path(benchDir, "..", "src"))
  build <- tempfile("block-kernels")
  dir.create(file.path(build, "model", "kernels"), recursive = TRUE)
  file.copy(list.files(file.path(src, "model", "kernels"), full.names = TRUE),
            file.path(build, "model", "kernels"))
  file.copy(file.path(benchDir, "block-kernels.cpp"), build)
  sources <- c("block-kernels.cpp",
               file.path("model", "kernels", list.files(file.path(build, "model", "kernels"), "\\.cpp$")))
  sources <- setdiff(sources, file.path("model", "kernels", "WeightedMoments.cpp"))
  eigen <- system.file("include", package = "RcppEigen")
  old <- setwd(build)
  on.exit(setwd(old))
  # Eigen's flood of -Wignored-attributes says nothing about the code.
  Sys.setenv(PKG_CPPFLAGS = sprintf("-I. -I%s -DEIGEN_DONT_PARALLELIZE", shQuote(eigen)),
             PKG_CXXFLAGS = "-Wno-ignored-attributes")
  status <- system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", "kernels.so", sources),
                    stdout = FALSE, stderr = FALSE)
  if (status != 0) stop("the kernels did not compile")
  dyn.load(file.path(build, "kernels.so"))
}
lib <- kernelLibrary()

wideRuns <- .Call("wideKernelsRun", PACKAGE = "kernels")
calls <- 2000L
medianOf <- function(f) stats::median(vapply(1:5, function(i) f(), numeric(1)))
cross <- do.call(rbind, lapply(c(8, 20), function(r) {
  t <- vapply(0:2, function(k) medianOf(function() .Call("crossProductMicros", 512L, as.integer(r),
                                                            k, calls, PACKAGE = "kernels")),
              numeric(1))
  data.frame(product = "cross product y'y", r = r, cols = r, eigen_us = t[1], portable_us = t[2],
             wide_us = if (wideRuns) t[3] else NA, portable_over_eigen = t[2] / t[1],
             wide_over_eigen = if (wideRuns) t[3] / t[1] else NA)
}))
tall <- do.call(rbind, lapply(list(c(20, 8), c(20, 20)), function(s) {
  t <- vapply(0:2, function(k) medianOf(function() .Call("tallProductMicros", 512L, as.integer(s[1]),
                                                            as.integer(s[2]), k, calls, PACKAGE = "kernels")),
              numeric(1))
  data.frame(product = "tall product z q", r = s[1], cols = s[2], eigen_us = t[1], portable_us = t[2],
             wide_us = if (wideRuns) t[3] else NA, portable_over_eigen = t[2] / t[1],
             wide_over_eigen = if (wideRuns) t[3] / t[1] else NA)
}))
writeResults("block-kernels", c(
  "# The products of one block of 512 rows",
  "",
  paste("Microseconds per block, median of 5 (each the best of 5 means over", calls, "calls), one",
        "thread, the package's compiler flags. `eigen_us`: Eigen's own product of the same block",
        "(a rank update for the cross product, a product of mapped blocks for the tall one)."),
  "",
  markdownTable(rbind(cross, tall))))
