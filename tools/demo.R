# make demo: cluster the Berkeley growth curves shipped with the package.
suppressPackageStartupMessages(library(Corvalane))

data(growth, package = "Corvalane")
cat("Berkeley growth data:", nrow(growth$coefs), "children,", ncol(growth$coefs),
    "cubic B-spline coefficients per curve\n\n")

pca <- .Call(Corvalane:::mfpcaCpp,
             Corvalane:::engineInput(growth$coefs, growth$basisProd),
             4L, rep(1, nrow(growth$coefs)))
cat("Functional PCA, proportions of variance of the first components:\n")
print(round(pca$varprop, 4))

set.seed(2026)
input <- Corvalane:::engineInput(growth$coefs, growth$basisProd, K = 2, thd = 0.2,
                                 epsilon = 1e-6, nbInit = 10, nbIterInit = 20,
                                 nbIteration = 200)
fit <- .Call(Corvalane:::RcorvalaMain, input, methods::new("CorvalaneOutput"))
cat("\nClustering with K = 2\n")
cat(sprintf("  log-likelihood %.3f   BIC %.3f   ICL %.3f\n", fit@loglikelihood, fit@bic, fit@icl))
cat("  proportions ", format(round(fit@proportions, 3)), "\n")
cat("  dimensions  ", fit@dimensions, "\n\n")
print(table(cluster = fit@cls, sex = growth$sex))
