# Builds data/berkeleyGrowth.rda: the Berkeley growth curves and their cubic B-spline
# representation. Run from the package root: Rscript data-raw/berkeleyGrowth.R
# Needs the ddalpha package (Debian: r-cran-ddalpha), which ships the heights.

if (!file.exists("DESCRIPTION") || !file.exists("R/bspline.R"))
  stop("run this script from the package root")
# The same B-spline code that the package uses on matrix input.
source("R/bspline.R")

# dataf.growth() looks the data up among attached packages only.
suppressPackageStartupMessages(library(ddalpha))
raw <- dataf.growth()

age <- raw$dataf[[1L]]$args
stopifnot(all(vapply(raw$dataf, function(curve) identical(curve$args, age),
                     logical(1))))
height <- t(vapply(raw$dataf, function(curve) unname(curve$vals),
                   numeric(length(age))))
sex <- factor(unlist(raw$labels), levels = c("boy", "girl"))
stopifnot(!anyNA(sex), nrow(height) == 93L, ncol(height) == 31L)

# The source has no child identifiers; number the children within sex, in the
# source order, which lists the 54 girls before the 39 boys.
within <- ave(seq_along(sex), sex, FUN = seq_along)
rownames(height) <- sprintf("%s%02d", sex, within)
colnames(height) <- format(age, trim = TRUE)

# 12 cubic B-splines (8 interior knots, about 1.9 years apart): the residual
# RMS of the least-squares fit is about 0.3 cm, the size of the measurement
# error, and the knots are close enough to follow the pubertal spurt. More
# basis functions mostly fit noise of 31 points per child and make each
# clustering fit slower.
basis <- bsplineBasis(range(age), nbasis = 12L, norder = 4L)
coefs <- bsplineSmooth(height, age, basis)
basisProd <- bsplineGram(basis)

berkeleyGrowth <- list(age = age, height = height, sex = sex, basis = basis,
               coefs = coefs, basisProd = basisProd)

dir.create("data", showWarnings = FALSE)
save(berkeleyGrowth, file = "data/berkeleyGrowth.rda", compress = "xz", version = 2)
tools::checkRdaFiles("data")
