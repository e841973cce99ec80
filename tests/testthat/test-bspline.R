# Bases of several orders, interval lengths and knot counts; the cubic one is
# the basis of the shipped growth data.
basisCases <- list(
  cubic     = list(rangeval = c(1, 18), nbasis = 12, norder = 4),
  quadratic = list(rangeval = c(-1, 2), nbasis = 5, norder = 3),
  linear    = list(rangeval = c(0, 1), nbasis = 4, norder = 2),
  steps     = list(rangeval = c(0, 3), nbasis = 3, norder = 1),
  bezier    = list(rangeval = c(0, 2), nbasis = 5, norder = 5)
)
makeBasis <- function(case) do.call(bsplineBasis, case)

# Integral of f over the range, summed knot interval by knot interval so that
# the integrand is smooth on each piece.
integrateByPiece <- function(basis, f) {
  breaks <- unique(basis$knots)
  sum(vapply(seq_len(length(breaks) - 1L), function(k) {
    stats::integrate(f, breaks[k], breaks[k + 1L],
                     rel.tol = 1e-12, abs.tol = 1e-14)$value
  }, numeric(1)))
}

test_that("the knot vector has repeated boundary knots and even interior spacing", {
  for (name in names(basisCases)) {
    case <- basisCases[[name]]
    b <- makeBasis(case)
    expect_s3_class(b, "corvalaneBasis")
    expect_identical(b$type, "bspline")
    expect_identical(b$nbasis, as.integer(case$nbasis))
    expect_identical(b$norder, as.integer(case$norder))
    expect_length(b$knots, case$nbasis + case$norder)
    expect_equal(sum(b$knots == case$rangeval[1]), case$norder, label = name)
    expect_equal(sum(b$knots == case$rangeval[2]), case$norder, label = name)
    expect_equal(diff(unique(b$knots)),
                 rep(diff(case$rangeval) / (case$nbasis - case$norder + 1),
                     case$nbasis - case$norder + 1),
                 tolerance = 1e-12, label = name)
  }
})

test_that("the Gram matrix matches numerical integration of basis products", {
  for (name in names(basisCases)) {
    b <- makeBasis(basisCases[[name]])
    gram <- bsplineGram(b)
    reference <- matrix(0, b$nbasis, b$nbasis)
    for (i in seq_len(b$nbasis)) for (j in i:b$nbasis) {
      reference[i, j] <- reference[j, i] <- integrateByPiece(b, function(x) {
        values <- bsplineEval(b, x)
        values[, i] * values[, j]
      })
    }
    expect_equal(gram, reference, tolerance = 1e-8, label = name)
    expect_true(isSymmetric(gram, tol = 0), label = name)
    expect_gt(min(eigen(gram, symmetric = TRUE, only.values = TRUE)$values), 0)
  }
})

test_that("the basis functions sum to one and their derivatives to zero", {
  for (name in names(basisCases)) {
    b <- makeBasis(basisCases[[name]])
    # Endpoints and knots included: those are where evaluation conventions bite.
    x <- sort(c(seq(b$rangeval[1], b$rangeval[2], length.out = 37),
                unique(b$knots)))
    values <- bsplineEval(b, x)
    expect_identical(dim(values), c(length(x), b$nbasis))
    expect_true(all(values >= 0), label = name)
    expect_equal(rowSums(values), rep(1, length(x)), tolerance = 1e-12,
                 label = name)
    if (b$norder > 1) {
      expect_equal(rowSums(bsplineEval(b, x, deriv = 1)), rep(0, length(x)),
                   tolerance = 1e-10, label = name)
    }
  }
  b <- makeBasis(basisCases$cubic)
  expect_identical(dim(bsplineEval(b, numeric(0))), c(0L, 12L))
})

test_that("a cubic polynomial is reproduced exactly, with its derivative and integrals", {
  b <- makeBasis(basisCases$cubic)
  # Uneven sampling, as in the growth data.
  argvals <- c(1, 1.25, 1.5, 1.75, 2:8, seq(8.5, 18, by = 0.5))
  poly <- list(p = c(70, 12, -0.9, 0.025), q = c(-5, 0, 0.3, -0.01))
  polyValue <- function(a, x) a[1] + a[2] * x + a[3] * x^2 + a[4] * x^3
  polySlope <- function(a, x) a[2] + 2 * a[3] * x + 3 * a[4] * x^2
  values <- t(vapply(poly, polyValue, numeric(length(argvals)), x = argvals))

  coefs <- bsplineSmooth(values, argvals, b)
  expect_identical(dim(coefs), c(2L, 12L))
  expect_identical(rownames(coefs), c("p", "q"))

  x <- seq(1, 18, length.out = 101)
  fitted <- bsplineEval(b, x) %*% t(coefs)
  slope <- bsplineEval(b, x, deriv = 1) %*% t(coefs)
  for (k in seq_along(poly)) {
    expect_equal(fitted[, k], polyValue(poly[[k]], x), tolerance = 1e-10)
    expect_equal(slope[, k], polySlope(poly[[k]], x), tolerance = 1e-9)
  }

  # The Gram matrix turns coefficients into exact L2 inner products.
  inner <- coefs %*% bsplineGram(b) %*% t(coefs)
  pq <- stats::integrate(function(x) polyValue(poly$p, x) * polyValue(poly$q, x),
                         1, 18, rel.tol = 1e-12)$value
  expect_equal(inner[1, 2], pq, tolerance = 1e-9)

  # A plain vector is one curve.
  expect_equal(bsplineSmooth(values[1, ], argvals, b), coefs[1, , drop = FALSE],
               tolerance = 1e-12, ignore_attr = TRUE)
})

test_that("bad arguments are refused with a clear message", {
  b <- bsplineBasis(c(0, 10), nbasis = 6)
  grid <- seq(0, 10, length.out = 20)
  curves <- matrix(sin(grid), 2, 20, byrow = TRUE)
  cases <- list(
    list(quote(bsplineBasis(c(1, 1), 6)), "increasing"),
    list(quote(bsplineBasis(c(2, 1), 6)), "increasing"),
    list(quote(bsplineBasis(c(0, Inf), 6)), "finite"),
    list(quote(bsplineBasis(c(0, NA), 6)), "finite"),
    list(quote(bsplineBasis(0:2, 6)), "two finite numbers"),
    list(quote(bsplineBasis(c(0, 1), 3)), "'nbasis' must be at least 4"),
    list(quote(bsplineBasis(c(0, 1), 6.5)), "'nbasis' must be a single whole"),
    list(quote(bsplineBasis(c(0, 1), 6, norder = 0)), "'norder' must be at least 1"),
    list(quote(bsplineEval(list(), 1)), "bsplineBasis"),
    list(quote(bsplineEval(b, c(-0.1, 5))), "range \\[0, 10\\]"),
    list(quote(bsplineEval(b, 10.001)), "range"),
    list(quote(bsplineEval(b, NA_real_)), "finite"),
    list(quote(bsplineEval(b, 1, deriv = 4)), "below the order"),
    list(quote(bsplineEval(b, 1, deriv = -1)), "at least 0"),
    list(quote(bsplineGram(unclass(b))), "bsplineBasis"),
    list(quote(bsplineSmooth(curves, grid[-1], b)), "one point per column"),
    list(quote(bsplineSmooth(replace(curves, 3, NA), grid, b)), "missing or infinite"),
    list(quote(bsplineSmooth(replace(curves, 3, Inf), grid, b)), "missing or infinite"),
    list(quote(bsplineSmooth(curves, replace(grid, 2, NA), b)), "'argvals' must be finite"),
    list(quote(bsplineSmooth(curves, grid + 1, b)), "range"),
    list(quote(bsplineSmooth(curves[, 1:5], grid[1:5], b)), "5 distinct sampling points"),
    list(quote(bsplineSmooth(cbind(curves, curves)[, 1:10], rep(grid[1:5], 2), b)),
         "5 distinct"),
    list(quote(bsplineSmooth(matrix("a", 1, 20), grid, b)), "numeric matrix")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
})

test_that("sampling points that leave basis functions undetermined are refused", {
  b <- bsplineBasis(c(0, 10), nbasis = 8)
  # Ten distinct points, but nine in the first knot interval [0, 2], where the
  # splines are one cubic: the design has rank 5, not 8.
  argvals <- c(seq(0, 1.9, length.out = 9), 10)
  expect_error(bsplineSmooth(matrix(argvals, 1), argvals, b), "undetermined")
})
