# A leading subspace of q principal components: the clusters live in exactly
# q dimensions of the whitened curves, with their dimensions chosen by BIC.

test_that("subspace = q fits the clusters in the first q principal components", {
  d <- growthData()
  set.seed(1)
  fit <- corvalane(d, K = 2, subspace = 3, residual = "free", nbInit = 2)
  expect_identical(ncol(fit@subspace), 3L)
  expect_identical(criteria(fit)$form, "own residual, subspace of 3 components")
  # the first q principal functions of all curves, from plain linear algebra
  e <- eigen(d$basisProd, symmetric = TRUE)
  L <- e$vectors %*% diag(sqrt(e$values))
  z <- d$coefs %*% L
  pcs <- eigen(cov(z), symmetric = TRUE)$vectors[, 1:3]
  fitted <- crossprod(L, fit@subspace)  # the subspace in whitened coordinates
  # same span: the projector of one equals the projector of the other
  expect_equal(fitted %*% t(fitted), pcs %*% t(pcs), tolerance = 1e-6)
  expect_true(all(fit@dimensions <= 2))
})

test_that("subspace takes a share, a whole number of components or \"best\"", {
  d <- growthData()
  for (bad in list(1.5, 0, -1, c(0.5, 0.9), NA_real_, "all"))
    expect_error(corvalane(d, K = 2, subspace = bad), "'subspace' must be")
})
