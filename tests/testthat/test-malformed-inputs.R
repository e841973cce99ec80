# Malformed calls to the two entry points and to the user-facing functions.
# Each case runs in a forked child, so that a crash fails its case instead of
# ending the session. A case expects either an error whose message contains
# `error`, or a value that `valid` accepts (returning "" or what is wrong);
# with both, either is right (degenerate data whose outcome rests on rounding).

malformedFixtures <- function() {
  env <- new.env()
  local({
    set.seed(7)
    n <- 20
    p <- 4
    X <- rbind(matrix(rnorm(10 * p), 10), matrix(rnorm(10 * p, mean = 3), 10))
    G <- diag(p) + 0.1
    eng <- function(...) {
      args <- utils::modifyList(list(coefs = X, basisProd = G, K = 2, nbInit = 2,
                                     nbIterInit = 3, nbIteration = 5, increaseDimension = FALSE,
                                     scoring = "eigenvector"), list(...))
      do.call(engineInput, args)
    }
    # Slots set without the class's type check, as a careless caller could.
    withSlot <- function(name, value, object = eng()) {
      methods::slot(object, name, check = FALSE) <- value
      object
    }
    fit <- function(input = eng(), output = methods::new("CorvalaneOutput"))
      .Call(RcorvalaMain, input, output)
    # the entry point, then the routine mfpca() calls on the same curves, so
    # that the results it adds are checked too; both must agree
    pca <- function(input = eng(), nbComponents = 2L, weights = rep(1, nrow(input@coefs))) {
      res <- .Call(mfpcaCpp, input, nbComponents, weights)
      full <- .Call(RcorvalaPca, input@coefs, input@basisProd, nbComponents, weights)
      if (!identical(full[names(res)], res)) stop("the PCA routine and the entry point disagree")
      full
    }
    replaced <- function(x, at, value) { x[at] <- value; x }
    # A dim attribute that R's own check would refuse, as C code can set it:
    # the dims are rewritten in the serialised bytes.
    forgedDim <- function(m, dim) {
      bytes <- serialize(m, NULL, xdr = TRUE)
      old <- writeBin(dim(m), raw(), endian = "big")
      at <- Filter(function(i) identical(bytes[i + 0:7], old), seq_len(length(bytes) - 7L))
      bytes[max(at) + 0:7] <- writeBin(as.integer(dim), raw(), endian = "big")
      unserialize(bytes)
    }
    identical20 <- X[rep(1, n), ]
    paired <- X[rep(1:10, each = 2), ]
    constant <- matrix(1, n, p)
  }, envir = env)
  env
}

validPca <- function(res) {
  if (!is.list(res) || !identical(names(res), c("scores", "varprop", "values", "harmonics",
                                                 "orientedHarmonics", "harmonicScores", "mean")))
    return("not the seven named results")
  paste(c(
    if (!is.matrix(res$scores) || !is.matrix(res$harmonics)) "scores or harmonics not a matrix",
    if (ncol(res$scores) != length(res$values)) "scores and values disagree",
    if (anyNA(res$scores)) "NaN in scores",
    if (anyNA(res$harmonics)) "NaN in harmonics",
    if (anyNA(res$harmonicScores) || anyNA(res$mean)) "NaN in the harmonic scores or the mean"),
    collapse = "; ")
}

validUserPca <- function(res) {
  if (!inherits(res, "corvalanePca")) return("not a corvalanePca")
  paste(c(
    if (anyNA(res$scores) || anyNA(res$values) || anyNA(res$harmonics)) "NaN in the result",
    if (ncol(res$scores) != length(res$values)) "scores and values disagree"), collapse = "; ")
}

validUserFit <- function(fit) {
  if (!methods::is(fit, "CorvalaneFit")) return("not a CorvalaneFit")
  fitProblems(fit)
}

case <- function(label, call, error = NULL, valid = NULL) {
  list(label = label, call = substitute(call), error = error, valid = valid)
}

expectCases <- function(cases, env = malformedFixtures()) {
  for (cs in cases) {
    r <- evalInChild(cs$call, env, timeout = 120)
    if (!is.null(cs$error) && (is.null(cs$valid) || !identical(r$outcome, "value"))) {
      expect(identical(r$outcome, "error") && grepl(cs$error, r$message, fixed = TRUE),
             sprintf("%s: expected an error with \"%s\"; got %s%s", cs$label, cs$error,
                     r$outcome, if (is.null(r$message)) "" else paste0(": ", r$message)))
    } else {
      problem <- if (identical(r$outcome, "value")) cs$valid(r$value) else
        paste0(r$outcome, if (is.null(r$message)) "" else paste0(": ", r$message))
      expect(identical(problem, ""), sprintf("%s: expected a valid result; got %s",
                                             cs$label, problem))
    }
  }
}

test_that("malformed clustering calls give an error naming the problem or a valid fit", {
  skipUnlessForking()
  expectCases(list(
    # wrong types and NULL
    case("input NULL", fit(NULL), error = "not an S4 object"),
    case("output NULL", fit(output = NULL), error = "not an S4 object"),
    case("input a list", fit(as.list(X)), error = "not an S4 object"),
    case("coefs NULL", fit(withSlot("coefs", NULL)), error = "not compatible with REALSXP"),
    case("coefs character", fit(withSlot("coefs", matrix("a", 20, 4))),
         error = "not compatible with REALSXP"),
    case("coefs a data frame", fit(withSlot("coefs", as.data.frame(X))),
         error = "not compatible with REALSXP"),
    case("coefs a vector", fit(withSlot("coefs", as.vector(X))), error = "not a matrix"),
    case("coefs a 3-d array", fit(withSlot("coefs", array(X, c(5, 4, 4)))), error = "not a matrix"),
    case("coefs logical", fit(eng(coefs = X > 0)), valid = fitProblems),
    case("basisProd NULL", fit(withSlot("basisProd", NULL)), error = "not compatible with REALSXP"),
    case("K NULL", fit(withSlot("K", NULL)), error = "not compatible with INTSXP"),
    case("K character", fit(withSlot("K", "2")), error = "not compatible with INTSXP"),
    case("K a function", fit(withSlot("K", sum)), error = "not compatible with INTSXP"),
    case("thd NULL", fit(withSlot("thd", NULL)), error = "not compatible with REALSXP"),
    case("nbIteration empty", fit(eng(nbIteration = numeric(0))), error = "expecting a single value"),
    case("hard character", fit(withSlot("hard", "yes")), error = "not compatible with LGLSXP"),
    case("hard NA", fit(eng(hard = NA)), error = "hard is NA"),
    case("hard NaN", fit(withSlot("hard", NaN)), error = "hard is NA"),
    case("hard 0.5", fit(withSlot("hard", 0.5)), error = "hard must be TRUE or FALSE"),
    case("hard 0 is false", fit(withSlot("hard", 0)), valid = fitProblems),
    case("increaseDimension NA", fit(eng(increaseDimension = NA)), error = "increaseDimension is NA"),
    case("increaseDimension 0.5", fit(withSlot("increaseDimension", 0.5)),
         error = "increaseDimension must be TRUE or FALSE"),
    case("fixedDimension NULL", fit(withSlot("fixedDimension", NULL)),
         error = "not compatible with REALSXP"),
    case("fixedDimension character", fit(withSlot("fixedDimension", c("1", "1"))),
         error = "not compatible with REALSXP"),
    # NA, NaN and Inf
    case("coefs NA", fit(eng(coefs = replaced(X, 5, NA))), error = "coefs has missing or infinite"),
    case("coefs NaN", fit(eng(coefs = replaced(X, 5, NaN))), error = "coefs has missing or infinite"),
    case("coefs Inf", fit(eng(coefs = replaced(X, 5, -Inf))), error = "coefs has missing or infinite"),
    case("basisProd NaN", fit(eng(basisProd = replaced(G, 2, NaN))),
         error = "basisProd has missing or infinite"),
    case("K NA", fit(eng(K = NA_real_)), error = "K is NA"),
    case("nbInit Inf", fit(eng(nbInit = Inf)), error = "nbInit is NA"),
    case("nbIteration NA", fit(eng(nbIteration = NA_real_)), error = "nbIteration is NA"),
    case("thd NA", fit(eng(thd = NA_real_)), error = "thd is NaN"),
    case("thd Inf", fit(eng(thd = Inf)), error = "thd must lie in [0, 1], not inf"),
    # numbers outside the contract, which R's coercion would silently change
    case("K not whole", fit(eng(K = 2.7)), error = "K must be a whole number, not 2.7"),
    case("K complex", fit(withSlot("K", 2 + 1i)), error = "K must be a real number, not complex"),
    case("K complex with no imaginary part", fit(withSlot("K", 2 + 0i)), valid = fitProblems),
    case("nbInit not whole", fit(eng(nbInit = 1.5)), error = "nbInit must be a whole number, not 1.5"),
    case("threads not whole", fit(eng(threads = 2.5)), error = "threads must be a whole number"),
    case("thd above 1", fit(eng(thd = 1.5)), error = "thd must lie in [0, 1], not 1.5"),
    case("thd negative", fit(eng(thd = -0.1)), error = "thd must lie in [0, 1], not -0.1"),
    case("thd 0 and 1 are fine", list(fit(eng(thd = 0)), fit(eng(thd = 1))),
         valid = function(fits) paste(vapply(fits, fitProblems, ""), collapse = "")),
    case("epsilon NaN", fit(eng(epsilon = NaN)), error = "epsilon is NaN"),
    case("epsilon Inf", fit(eng(epsilon = Inf)), valid = fitProblems),
    case("fixedDimension NA", fit(eng(fixedDimension = c(NA, 1))), error = "fixedDimension"),
    # empty matrices and mismatched shapes
    case("no curves", fit(eng(coefs = X[0, ])), error = "coefs has no curves"),
    case("no basis functions", fit(eng(coefs = X[, 0], basisProd = G[0, 0])),
         error = "coefs has no basis functions"),
    case("nothing at all", fit(eng(coefs = X[0, 0], basisProd = G[0, 0])), error = "coefs has no"),
    case("basisProd too small", fit(eng(basisProd = G[1:3, 1:3])), error = "basisProd must be 4 x 4"),
    case("basisProd not square", fit(eng(basisProd = G[, 1:3])), error = "basisProd must be 4 x 4"),
    case("basisProd empty", fit(eng(basisProd = G[0, 0])), error = "basisProd must be 4 x 4"),
    case("coefs with a forged dim beyond its data", fit(withSlot("coefs", forgedDim(X, c(2000, 4)))),
         error = "does not match its length"),
    case("coefs with a forged negative dim", fit(withSlot("coefs", forgedDim(X, c(-20, -4)))),
         error = "negative or missing dim"),
    case("basisProd with a forged dim", fit(withSlot("basisProd", forgedDim(G, c(4, 400)))),
         error = "does not match its length"),
    # the projection scoring reads a matrix of doubles in place
    case("projection, coefs with a forged dim", fit(withSlot("coefs", forgedDim(X, c(2000, 4)),
                                                             eng(scoring = "projection"))),
         error = "does not match its length"),
    case("projection, coefs logical", fit(eng(coefs = X > 0, scoring = "projection")),
         valid = fitProblems),
    case("threads NA", fit(eng(threads = NA_real_)), error = "threads is NA"),
    case("threads 0", fit(eng(threads = 0, scoring = "projection")), error = "threads must be at least 1"),
    case("threads character", fit(withSlot("threads", "2")), error = "not compatible with INTSXP"),
    case("threads far beyond the cores", fit(eng(threads = 1000, scoring = "projection")),
         valid = fitProblems),
    # starts out of range
    case("startTik all zero", fit(eng(nbInit = 0, startTik = matrix(0, 20, 2))),
         error = "startTik is out of range: row 1 sums to 0"),
    case("startTik denormal", fit(eng(nbInit = 0, startTik = matrix(1e-320, 20, 2), scoring = "projection")),
         error = "startTik is out of range: row 1 sums to 2e-320"),
    case("startTik scaled down", fit(eng(nbInit = 0, startTik = matrix(1e-100, 20, 2),
                                         scoring = "projection")),
         error = "row 1 sums to 2e-100, not 1"),
    case("startTik rows summing to 1", fit(eng(nbInit = 0, startTik = cbind(rep(0.3, 20), 0.7),
                                               scoring = "projection")),
         valid = fitProblems),
    # huge counts
    # (one cluster converges at once; more may wander for ever, as asked)
    case("nbIteration at the integer limit", fit(eng(K = 1, nbIteration = .Machine$integer.max)),
         valid = fitProblems),
    case("nbIterInit at the integer limit", fit(eng(K = 1, nbIterInit = .Machine$integer.max)),
         valid = fitProblems),
    case("nbIteration beyond integers", fit(eng(nbIteration = 1e10)), error = "nbIteration is NA"),
    case("K at the integer limit", fit(eng(K = .Machine$integer.max)), error = "K must be at most 20"),
    case("K = n beyond any machine's memory",
         fit(eng(coefs = matrix(rnorm(2e5), 2e5), basisProd = diag(1), K = 2e5)),
         error = "matrices of n x K = 200000 x 200000 doubles"),
    case("fixedDimension beyond integers", fit(eng(fixedDimension = c(1e10, 1))),
         error = "fixedDimension asks for"),
    # more clusters than curves
    case("K > n", fit(eng(K = 21)), error = "K must be at most 20"),
    case("K = n", fit(eng(K = 20)), valid = fitProblems),
    # duplicate and constant curves
    case("identical curves", fit(eng(coefs = identical20)), valid = fitProblems),
    case("identical curves, K = 1", fit(eng(coefs = identical20, K = 1)),
         error = "no random start gave a finite log-likelihood", valid = fitProblems),
    case("curves in identical pairs", fit(eng(coefs = paired)), valid = fitProblems),
    case("constant curves", fit(eng(coefs = constant)), valid = fitProblems)
  ))
})

test_that("malformed PCA calls give an error naming the problem or a valid result", {
  skipUnlessForking()
  expectCases(list(
    # wrong types and NULL
    case("input NULL", pca(NULL, weights = rep(1, 20)), error = "not an S4 object"),
    case("nbComponents NULL", pca(nbComponents = NULL), error = "not compatible with INTSXP"),
    case("nbComponents character", pca(nbComponents = "2"), error = "not compatible with INTSXP"),
    case("weights NULL", pca(weights = NULL), error = "not compatible with REALSXP"),
    case("weights a list", pca(weights = as.list(rep(1, 20))), error = "not compatible with REALSXP"),
    case("coefs NULL", pca(withSlot("coefs", NULL), weights = rep(1, 20)), error = "not compatible with REALSXP"),
    case("K NULL", pca(withSlot("K", NULL)), error = "not compatible with INTSXP"),
    case("thd character", pca(withSlot("thd", "a")), error = "not compatible with REALSXP"),
    # NA, NaN and Inf
    case("coefs NaN", pca(eng(coefs = replaced(X, 5, NaN))), error = "coefs has missing or infinite"),
    case("coefs Inf", pca(eng(coefs = replaced(X, 5, Inf))), error = "coefs has missing or infinite"),
    case("basisProd NA", pca(eng(basisProd = replaced(G, 2, NA))),
         error = "basisProd has missing or infinite"),
    case("nbComponents NA", pca(nbComponents = NA_integer_), error = "nbComponents must be at least 1"),
    case("nbComponents Inf", pca(nbComponents = Inf), error = "nbComponents must be at least 1"),
    case("nbComponents not whole", pca(nbComponents = 2.9), error = "nbComponents must be a whole number"),
    case("nbComponents complex", pca(nbComponents = 2 + 1i), error = "nbComponents must be a real number"),
    case("K complex", pca(withSlot("K", 1i)), error = "K must be a real number, not complex"),
    case("thd above 1", pca(withSlot("thd", 2)), error = "thd must lie in [0, 1], not 2"),
    case("PCA routine coefs a list", .Call(RcorvalaPca, list(1, 2), G, 2L, rep(1, 2)),
         error = "not compatible with REALSXP"),
    # negative or NA weights
    case("weights NA", pca(weights = replaced(rep(1, 20), 3, NA)), error = "weights has missing"),
    case("weights NaN", pca(weights = replaced(rep(1, 20), 3, NaN)), error = "weights has missing"),
    case("weights Inf", pca(weights = replaced(rep(1, 20), 3, Inf)), error = "weights has infinite values"),
    case("weights negative", pca(weights = replaced(rep(1, 20), 3, -1)), error = "must not be negative"),
    case("weights too short", pca(weights = rep(1, 19)), error = "weights has 19 entries"),
    case("weights all zero", pca(weights = rep(0, 20)), valid = validPca),
    case("weights tiny", pca(weights = rep(1e-300, 20)), valid = validPca),
    # empty matrices and mismatched shapes
    case("no curves", pca(eng(coefs = X[0, ]), weights = numeric(0)), valid = validPca),
    case("no basis functions", pca(eng(coefs = X[, 0], basisProd = G[0, 0])),
         error = "coefs has no basis functions"),
    case("basisProd not square", pca(eng(basisProd = G[, 1:3])), error = "basisProd must be 4 x 4"),
    case("coefs with a forged dim beyond its data", pca(withSlot("coefs", forgedDim(X, c(20, 4000)))),
         error = "does not match its length"),
    case("a single curve", pca(eng(coefs = X[1, , drop = FALSE]), weights = 1), valid = validPca),
    # huge counts
    case("nbComponents at the integer limit", pca(nbComponents = .Machine$integer.max),
         valid = validPca),
    # K is not used by the PCA and must allocate nothing
    case("K at the integer limit", pca(eng(K = .Machine$integer.max)), valid = validPca),
    case("weights whose sum overflows", pca(weights = rep(1e308, 20)),
         valid = function(res) paste(c(validPca(res),
           if (length(res$values) != 2L) "components lost"), collapse = "")),
    # duplicate and constant curves
    case("identical curves", pca(eng(coefs = identical20)), valid = validPca),
    case("curves in identical pairs", pca(eng(coefs = paired)), valid = validPca),
    case("constant curves", pca(eng(coefs = constant)), valid = validPca)
  ))
})

test_that("malformed calls of corvalane() give an error naming the argument or a valid fit", {
  skipUnlessForking()
  quick <- function(data, ...) corvalane(data, nbInit = 2, nbIterInit = 3, nbIteration = 10, ...)
  env <- malformedFixtures()
  env$quick <- quick
  env$d <- function(coefs = env$X, basisProd = env$G) corvalaneData(coefs, basisProd)
  expectCases(env = env, list(
    # wrong types and NULL
    case("data NULL", quick(NULL), error = "'data' must be"),
    case("data character", quick(matrix("a", 20, 8)), error = "'data' must be a numeric matrix"),
    case("data a list of numbers", quick(list(1, 2)), error = "'data' must be"),
    case("K NULL", quick(d(), K = NULL), error = "'K' must be whole numbers"),
    case("K character", quick(d(), K = "2"), error = "'K' must be whole numbers"),
    case("hard NA", quick(d(), K = 2, hard = NA), error = "'hard' must be TRUE or FALSE"),
    case("varWeights negative for a matrix", quick(matrix(rnorm(160), 20), K = 2, varWeights = -1),
         error = "'varWeights' must be"),
    case("criterion unknown", quick(d(), K = 2, criterion = "r2"), error = "'criterion' must be one of"),
    # NA, NaN and Inf
    case("data Inf", quick(replaced(matrix(rnorm(160), 8), 3, Inf)), error = "must not contain infinite"),
    case("coefs Inf", quick(d(coefs = replaced(X, 3, Inf))), error = "missing or infinite"),
    case("K NA", quick(d(), K = NA), error = "'K' must be whole numbers"),
    case("thd NaN", quick(d(), K = 2, thd = NaN), error = "'thd' must be a single finite number"),
    case("epsilon Inf", quick(d(), K = 2, epsilon = Inf), error = "'epsilon' must be a single finite"),
    # empty matrices and mismatched shapes
    case("no curves", quick(matrix(0, 0, 8)), error = "'data' must have at least one row"),
    case("one curve", quick(d(coefs = X[1, , drop = FALSE])), error = "at least 2 curves"),
    case("Gram matrix of another size", quick(d(basisProd = diag(3))), error = "must be 4 x 4"),
    # huge counts
    case("nbIteration at the integer limit",
         corvalane(d(), K = 1, nbInit = 2, nbIteration = .Machine$integer.max), valid = validUserFit),
    case("nbIteration beyond integers", corvalane(d(), K = 2, nbIteration = 1e10),
         error = "'nbIteration' must be"),
    case("nbInit negative", corvalane(d(), K = 2, nbInit = -1), error = "'nbInit' must be"),
    case("fixedDimension too large", quick(d(), K = 2, fixedDimension = 99), error = "'fixedDimension'"),
    # more clusters than curves
    case("K > n", quick(d(), K = 21), error = "'K' must be whole numbers from 1 to 20"),
    case("K = n", quick(d(), K = 20), valid = validUserFit),
    # duplicate and constant curves
    case("identical curves", quick(d(coefs = identical20), K = 2), error = "do not vary"),
    case("curves in identical pairs", quick(d(coefs = paired), K = 1:3), valid = validUserFit),
    case("fewer distinct curves than K", quick(d(coefs = paired), K = 11),
         error = "only 10 distinct curves, fewer than K = 11"),
    case("constant curves", quick(d(coefs = constant), K = 1:2), error = "do not vary"),
    case("Gram matrix below the normal doubles", quick(d(basisProd = G * 1e-320), K = 2),
         error = "'basisProd' is out of the range of double precision"),
    case("too few curves per cluster for a residual per cluster in the whole space",
         suppressWarnings(corvalane(d(coefs = rbind(matrix(rnorm(17 * 25), 17), matrix(rnorm(18 * 25, 2), 18)),
                                      basisProd = diag(25)), K = 2, residual = "free", subspace = 1)),
         error = "too few curves per cluster for a residual variance per cluster in the whole space"),
    # at that scale the two groups below merge: the scales are named instead
    case("a far outlier among three groups", quick(d(coefs = rbind(X, 1e13 * X[1, ])), K = 3),
         error = "20 curves have all their coefficients below 8 in absolute value, 1 curve has one of at least 1.76e+13"),
    case("a moderate outlier among three groups", quick(d(coefs = rbind(X, 1e3 * X[1, ])), K = 3),
         valid = validUserFit)
  ))
})

test_that("distinct curves are counted at each curve's own scale", {
  set.seed(5)
  x <- matrix(rnorm(3 * 20), 3)
  groups <- x[rep(1:3, each = 20), ]
  expect_identical(distinctCurves(groups), 3L)
  expect_identical(distinctCurves(rbind(groups, 1e13 * x[1, ])), 4L)
  expect_identical(distinctCurves(rbind(groups, 1e-13 * x[1, ], 0 * x[1, ])), 5L)
  # near-identical curves stay distinct; exact copies count once, also when
  # the rows beyond the first thousand are what is counted
  near <- rbind(x, x * (1 + 1e-9), x[1, ] + c(1e-9, rep(0, 19)))
  expect_identical(distinctCurves(near), 7L)
  many <- near[rep(seq_len(7), length.out = 2e5), ]
  expect_identical(distinctCurves(many), 7L)
  expect_identical(distinctCurves(many[sample(2e5), ]), 7L)
  expect_gte(distinctCurves(matrix(rnorm(2e5 * 3), ncol = 3), enough = 3), 3)
})

test_that("malformed calls of mfpca() give an error naming the argument or a valid result", {
  skipUnlessForking()
  env <- malformedFixtures()
  env$d <- function(coefs = env$X, basisProd = env$G) corvalaneData(coefs, basisProd)
  expectCases(env = env, list(
    # wrong types and NULL
    case("data NULL", mfpca(NULL), error = "'data' must be"),
    case("nbComponents NULL", mfpca(d(), nbComponents = NULL), error = "'nbComponents'"),
    case("weights character", mfpca(d(), weights = letters[1:20]), error = "'weights' must be"),
    case("weights logical", mfpca(d(), weights = rep(TRUE, 20)),
         error = "'weights' must be NULL or numeric"),
    case("weights complex", mfpca(d(), weights = rep(1i, 20)),
         error = "'weights' must be NULL or numeric"),
    case("varWeights negative for a matrix", mfpca(matrix(rnorm(160), 20), varWeights = -1),
         error = "'varWeights' must be"),
    case("varWeights unknown for coefficients", mfpca(list(coefs = X, basisProd = G), varWeights = "unit"),
         error = "'varWeights' must be"),
    # NA, NaN and Inf
    case("coefs NaN", mfpca(d(coefs = replaced(X, 1, NaN))), error = "missing or infinite"),
    case("nbComponents NA", mfpca(d(), nbComponents = NA), error = "'nbComponents'"),
    case("weights Inf", mfpca(d(), weights = replaced(rep(1, 20), 2, Inf)), error = "'weights' must be finite"),
    # negative or NA weights
    case("weights NA", mfpca(d(), weights = replaced(rep(1, 20), 2, NA)), error = "'weights' must be finite"),
    case("weights negative", mfpca(d(), weights = replaced(rep(1, 20), 2, -1)),
         error = "'weights' must be finite, non-negative"),
    case("weights all zero", mfpca(d(), weights = rep(0, 20)), error = "not all zero"),
    case("weights whose sum overflows", mfpca(d(), weights = rep(1e308, 20)),
         valid = function(res) paste(c(validUserPca(res),
           if (length(res$values) != 4L) "components lost"), collapse = "")),
    case("weights of another length", mfpca(d(), weights = rep(1, 3)), error = "one number per curve"),
    # empty matrices and mismatched shapes
    case("no curves", mfpca(matrix(0, 0, 8)), error = "'data' must have at least one row"),
    case("Gram matrix of another size", mfpca(d(basisProd = diag(5))), error = "must be 4 x 4"),
    # huge counts
    case("nbComponents huge", mfpca(d(), nbComponents = 1e6), valid = validUserPca),
    case("nbComponents beyond integers", mfpca(d(), nbComponents = 1e10), error = "'nbComponents'"),
    case("nbComponents zero", mfpca(d(), nbComponents = 0), error = "'nbComponents' must be"),
    # duplicate and constant curves
    case("identical curves", mfpca(d(coefs = identical20)), valid = validUserPca),
    case("curves in identical pairs", mfpca(d(coefs = paired)), valid = validUserPca),
    case("constant curves", mfpca(d(coefs = constant)), valid = validUserPca)
  ))
})

test_that("an engine input with a misspelt option is refused rather than sent without it", {
  expect_error(engineInput(diag(3), diag(3), K = 1, nbInits = 3), "unknown fitting options: nbInits")
  expect_error(newInput(coefs = diag(3), kmeanStarts = list()),
               "no slot of class CorvalaneInput: kmeanStarts")
})
