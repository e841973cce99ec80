# Argument checks of the user-facing functions. Each message names the
# argument and says what was expected, so that a wrong call is fixed at once.
# These are the checks a user meets; the compiled entry points check their own
# contract once more for direct callers (see src/model/rules/InputContract.h).

argError <- function(...) stop(sprintf(...), call. = FALSE)

isWhole <- function(x) is.numeric(x) && all(is.finite(x)) && all(x == round(x))

# A single whole number in [lower, upper], returned as an integer.
checkInteger <- function(x, name, lower = -Inf, upper = .Machine$integer.max) {
  if (!isWhole(x) || length(x) != 1L)
    argError("'%s' must be a single whole number", name)
  if (x < lower || x > upper) {
    range <- if (upper < .Machine$integer.max) sprintf("from %g to %g", lower, upper)
             else if (x < lower) sprintf("at least %g", lower)
             else sprintf("at most %d (the largest integer)", .Machine$integer.max)
    argError("'%s' must be %s, not %g", name, range, x)
  }
  as.integer(x)
}

# A single finite number in [lower, upper].
checkNumber <- function(x, name, lower = -Inf, upper = Inf) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x))
    argError("'%s' must be a single finite number", name)
  if (x < lower || x > upper)
    argError("'%s' must lie in [%g, %g], not %g", name, lower, upper, x)
  as.numeric(x)
}

checkFlag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x))
    argError("'%s' must be TRUE or FALSE", name)
  x
}

# A numeric matrix (a data frame of numbers is accepted), in double storage.
asNumericMatrix <- function(x, name) {
  if (is.data.frame(x)) {
    numeric <- vapply(x, is.numeric, logical(1))
    if (!all(numeric))
      argError("'%s' must be numeric; %s", name, nonNumericColumns(x, numeric))
    x <- as.matrix(x)
  }
  if (!is.matrix(x) || !(is.numeric(x) || is.logical(x)))
    argError("'%s' must be a numeric matrix%s", name, vectorHint(x))
  # a matrix of a class of its own (a table, I()) is taken as its numbers:
  # its class's methods would read it otherwise (as.data.frame() gives a
  # table's long form)
  if (!is.null(oldClass(x))) x <- unclass(x)
  storage.mode(x) <- "double"
  x
}

# The columns of a data frame that are not numbers, the first three by name
# (a year of daily values read as text has 365 of them) and by class.
nonNumericColumns <- function(x, numeric) {
  bad <- which(!numeric)
  shown <- names(x)[bad]
  if (is.null(shown) || !all(nzchar(shown))) shown <- paste0("column ", bad)
  shown <- ifelse(nchar(shown) > 20L, paste0(substr(shown, 1L, 17L), "..."), shown)
  classes <- unique(vapply(x[bad], function(column) class(column)[1L], ""))
  sprintf("%s %s%s %s %s, not numeric%s",
          if (length(bad) == 1L) "its column" else "its columns",
          paste0(c(utils::head(shown, 3L), if (length(bad) > 3L) "..."), collapse = ", "),
          if (length(bad) > 3L) sprintf(" (%d of its %d columns)", length(bad), ncol(x)) else "",
          if (length(bad) == 1L) "is" else "are",
          paste(classes, collapse = ", "),
          if (any(classes %in% c("factor", "character")))
            "; numbers read as text become numbers with as.numeric(as.character(column))"
          else "")
}

# A hint for one curve given as a plain vector, as x[i, ] leaves it.
vectorHint <- function(x) {
  if (!is.null(dim(x)) || !(is.numeric(x) || is.logical(x)) || is.object(x)) return("")
  sprintf(paste("; a single curve is a one-row matrix: write x[i, , drop = FALSE], not",
                "x[i, ], or matrix(v, nrow = 1) for a vector v of its %d values"), length(x))
}

# A numeric matrix of finite values.
checkFiniteMatrix <- function(x, name) {
  x <- asNumericMatrix(x, name)
  if (!all(is.finite(x)))
    argError("'%s' must not contain missing or infinite values (%d found)",
             name, sum(!is.finite(x)))
  x
}

# Curve values: missing values (NA) are allowed, infinite ones are not.
checkValueMatrix <- function(x, name) {
  x <- asNumericMatrix(x, name)
  infinite <- is.infinite(x)
  if (any(infinite))
    argError("'%s' must not contain infinite values (%d found)", name, sum(infinite))
  x
}

# A Gram matrix must be symmetric positive semi-definite; rounding errors of
# its computation are tolerated relative to its largest entry.
checkGram <- function(G, name, p, tol = sqrt(.Machine$double.eps)) {
  G <- checkFiniteMatrix(G, name)
  if (nrow(G) != p || ncol(G) != p)
    argError("'%s' must be %d x %d (one row and column per basis function), not %d x %d",
             name, p, p, nrow(G), ncol(G))
  scale <- max(abs(G))
  if (scale == 0) argError("'%s' must not be zero", name)
  # Below the normal doubles every product loses digits, and the fit's
  # variances underflow to zero, whatever the curves.
  if (scale < .Machine$double.xmin)
    argError(paste("'%s' is out of the range of double precision: its largest entry, %.3g,",
                   "is below %.3g; rescale the basis (multiply '%s' by a power of 10",
                   "and divide the coefficients by its square root)"),
             name, scale, .Machine$double.xmin, name)
  asym <- max(abs(G - t(G)))
  if (asym > tol * scale)
    argError("'%s' must be symmetric (largest difference with its transpose: %.3g)",
             name, asym)
  G <- (G + t(G)) / 2
  values <- eigen(G, symmetric = TRUE, only.values = TRUE)$values
  if (min(values) < -tol * max(values))
    argError("'%s' must be positive semi-definite (smallest eigenvalue %.3g)",
             name, min(values))
  G
}

# One of `choices`; the full default vector means the first.
checkChoice <- function(x, choices, name) {
  if (identical(x, choices)) return(choices[1L])
  if (!is.character(x) || length(x) != 1L || !(x %in% choices))
    argError("'%s' must be one of %s", name,
             paste0("\"", choices, "\"", collapse = ", "))
  x
}

# Curves that do not vary, or fewer distinct curves than clusters, leave a
# mixture nothing to fit: every random start would fail, with a message about
# log-likelihoods that does not say why. The tolerance is a few thousand
# rounding errors of the coefficients.
checkClusterable <- function(coefs, basisProd, K) {
  n <- nrow(coefs)
  moments <- callCurveMoments(coefs, basisProd)
  if (!(moments$spread > (1e3 * .Machine$double.eps)^2 * moments$size))
    argError(paste("the %d curves of 'data' do not vary (they are all the same, up",
                   "to rounding): there is nothing to cluster"), n)
  if (max(K) >= 2L) checkOneScale(moments$scales)
  distinct <- distinctCurves(coefs, enough = max(K))
  if (distinct < max(K))
    argError(paste("'data' holds only %d distinct curves, fewer than K = %d clusters:",
                   "give K from 1 to %d"), distinct, max(K), distinct)
  invisible()
}

# With few distinct curves per cluster, a cluster's principal functions pass
# through its curves and leave no variance around them, so that no start has
# a finite log-likelihood (two curves and K = 1 always end so, but for one
# covariance shared by all clusters). The engine's error (of class
# "corvalaneNoFiniteStartError") suspects duplicated curves or unlucky
# starts, which sends the user the wrong way: for fewer than 4 distinct
# curves per cluster it names their number instead. `results` are the fits'
# results (see fitFromStarts()), returned with their errors explained.
explainFewCurves <- function(results, coefs) {
  generic <- which(vapply(results, function(r) identical(r$errorClass, "corvalaneNoFiniteStartError"), NA))
  if (length(generic) == 0L) return(results)
  K <- vapply(results[generic], function(r) as.integer(r$K), 0L)
  distinct <- distinctCurves(coefs, enough = 4L * max(K))
  for (j in which(distinct < 4L * K))
    results[[generic[j]]]$error <- sprintf(paste(
      "no random start gave a finite log-likelihood: %d distinct curves are too few for",
      "K = %d (%s): a cluster's principal functions pass through so few curves and leave",
      "no variance around them; fit more curves%s, or clusters that share one covariance",
      "(covariance = \"common\")"),
      distinct, K[j],
      if (K[j] == 1L) "one cluster" else sprintf("about %.3g per cluster", distinct / K[j]),
      if (K[j] == 1L) "" else " or fewer clusters")
  results
}

# Curves at two scales far apart: the fit counts a variance below 1e-10 of
# the data's mean variance per dimension as none (a collapsed cluster), and
# the centred coordinates of the smaller curves are rounded at the scale of
# the larger ones, so that groups among the smaller curves are merged or no
# fit succeeds. Refused when curves lie 2^16 (6.6e4, a factor 2^-32 =
# 2.3e-10 in variance) or more below the others, by their largest
# coefficients, and are enough to hold a group (at least 2, and 1 % of the
# curves): `scales` counts the curves by that coefficient's binary exponent
# (curves of zeros, exact at any scale, are not counted). A few small curves
# lose nothing that matters.
checkOneScale <- function(scales) {
  present <- which(scales > 0L)
  if (length(present) < 2L) return(invisible())
  exponents <- as.integer(names(scales))[present]
  below <- cumsum(scales[present])
  n <- sum(scales)
  # between the exponents e and e' the magnitudes differ by more than 2^(e' - e - 1)
  gap <- diff(exponents) - 1L
  wide <- which(gap >= 16L & below[-length(below)] >= max(2, n / 100))
  if (length(wide) == 0L) return(invisible())
  i <- wide[which.max(gap[wide])]
  above <- n - below[i]
  argError(paste("the curves lie at two scales too far apart to be fitted together: %d",
                 "curves have all their coefficients below %.3g in absolute value, %d %s one",
                 "of at least %.3g (more than %.3g times as large); at one scale the smaller",
                 "curves' variation falls below what the fit can resolve, and their groups",
                 "would merge: cluster the curves of each scale separately, or bring them to",
                 "one scale (divide each curve by its norm, for example)"),
           below[i], 2^(exponents[i] + 1), above, if (above == 1) "curve has" else "curves have",
           2^exponents[i + 1], 2^gap[i])
}

# The number of distinct rows of coefs, up to about 1e-12 of each row's
# largest coefficient: each row is quantised at its own scale, so a far
# outlier does not merge the others. Sorted, equal rows are adjacent. The rows
# of a prefix usually hold `enough` distinct ones already, which is all the
# caller needs to know; only data with few distinct curves is counted in full.
distinctCurves <- function(coefs, enough = Inf) {
  if (nrow(coefs) > 1000L) {
    inPrefix <- distinctCurves(coefs[seq_len(1000L), , drop = FALSE])
    if (inPrefix >= enough) return(inPrefix)
  }
  n <- nrow(coefs)
  if (n <= 1L) return(n)
  largest <- abs(coefs[, 1L])
  for (j in seq_len(ncol(coefs))[-1L]) largest <- pmax(largest, abs(coefs[, j]))
  # A power of two, so that the division is exact.
  scale <- ifelse(largest > 0, 2^pmin(ceiling(log2(largest)), 1023), 1)
  quantised <- floor(coefs / scale * 2^40 + 0.5)
  sorted <- quantised[do.call(order, c(unname(as.data.frame(quantised)), method = "radix")), ,
                      drop = FALSE]
  1L + sum(rowSums(sorted[-1L, , drop = FALSE] != sorted[-n, , drop = FALSE]) > 0)
}

# A cluster's PCA rests on the curves it holds; with fewer curves than basis
# coefficients per cluster some clusters end up with too few curves, or none.
warnCrowdedK <- function(n, p, K) {
  crowded <- K[K > 1L & n / K < p]
  if (length(crowded) == 0L) return(invisible())
  warning(sprintf(paste("K = %s %s fewer than %d curves per cluster on average",
                        "(%d curves, %d basis coefficients): such fits rest on few",
                        "curves per cluster and may end with empty clusters; fit",
                        "fewer clusters or use fewer basis functions"),
                  compactRange(crowded), if (length(crowded) > 1L) "leave" else "leaves",
                  p, n, p),
          call. = FALSE)
}
