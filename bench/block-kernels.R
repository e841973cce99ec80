# Microseconds per block of 512 rows of the passes' products at p = 20: the
# package's kernels (the portable one on the compiler's vectors, the AVX2 one
# on fused multiply-adds) and its Eigen fallbacks against Eigen's own product
# of the same block, built with the package's compiler flags. `*_ratio` < 1:
# faster than Eigen's product.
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

avx2Runs <- .Call("avx2KernelsRun", PACKAGE = "kernels")
calls <- 2000L
medianOf <- function(f) stats::median(vapply(1:5, function(i) f(), numeric(1)))
timed <- function(entry, sizes, kernels) {
  vapply(kernels, function(k) medianOf(function() do.call(.Call, c(list(entry), as.list(as.integer(sizes)),
                                                                    list(as.integer(k), calls, PACKAGE = "kernels")))),
         numeric(1))
}
na <- function(x) if (avx2Runs) x else NA
# The cross product: Eigen's rank update (the reference), then what
# addLowerCrossProduct runs with each of its kernels.
cross <- do.call(rbind, lapply(c(8, 20), function(r) {
  t <- timed("crossProductMicros", c(512, r), c(3, 0, 1, 2))
  data.frame(product = "cross product y'y", r = r, cols = r, reference_us = t[1], eigen_us = t[2],
             portable_us = t[3], avx2_us = na(t[4]), eigen_ratio = t[2] / t[1],
             portable_ratio = t[3] / t[1], avx2_ratio = na(t[4] / t[1]))
}))
# The product by the directions: Eigen's product of the mapped block (the
# reference), then tallProduct with Eigen's product and with the AVX2 kernel.
tall <- do.call(rbind, lapply(list(c(20, 8), c(20, 20)), function(s) {
  t <- timed("tallProductMicros", c(512, s), c(3, 0, 2))
  data.frame(product = "directions z Q", r = s[1], cols = s[2], reference_us = t[1], eigen_us = t[2],
             portable_us = NA, avx2_us = na(t[3]), eigen_ratio = t[2] / t[1], portable_ratio = NA,
             avx2_ratio = na(t[3] / t[1]))
}))
writeResults("block-kernels", c(
  "# The products of one block of 512 rows",
  "",
  paste("Microseconds per block, median of 5 (each the best of 5 means over", calls, "calls), one",
        "thread, the package's compiler flags. `reference_us`: Eigen's own product of the same",
        "block (a rank update for the cross product, a product of mapped blocks for the product by",
        "the directions); `eigen_us`: the package's function with its Eigen fallback; `*_ratio`:",
        "over the reference. Without AVX2 and FMA the product by the directions is Eigen's, as",
        "the portable kernel gained nothing over it."),
  "",
  markdownTable(rbind(cross, tall))))
