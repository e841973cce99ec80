# make demo: the main example of the vignette. Clusters the Berkeley growth
# curves shipped with the package, prints the summary and writes a PNG of the
# clustered curves (to the path given as argument, by default
# build/growth-clusters.png).
suppressPackageStartupMessages(library(Corvalane))

args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 1L) args[1L] else file.path("build", "growth-clusters.png")
dir.create(dirname(out), showWarnings = FALSE, recursive = TRUE)

cat("Berkeley growth study:", nrow(berkeleyGrowth$height), "children measured at",
    length(berkeleyGrowth$age), "ages\n\n")

set.seed(1)
fit <- corvalane(berkeleyGrowth$height, K = 1:5, argvals = berkeleyGrowth$age,
                 nbasis = 12)
print(summary(fit))

cat("\nClusters against sex:\n")
print(table(cluster = clusters(fit), sex = berkeleyGrowth$sex))

grDevices::png(out, width = 800, height = 520, res = 110)
plot(fit, xlab = "age (years)", ylab = "height (cm)",
     main = sprintf("Berkeley growth curves, K = %d clusters", fit@K))
invisible(grDevices::dev.off())
cat("\nPlot of the clustered curves written to", out, "\n")
