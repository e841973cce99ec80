# The checks of corvalane()'s arguments, each made once here, by the rules
# the compiled entry points apply to the same values (src/model/rules/InputContract.h).

# The values of K: whole numbers from 1 to n, sorted and unique.
checkK <- function(K, n) {
  if (!isWhole(K) || length(K) < 1L)
    argError("'K' must be whole numbers from 1 to %d (the number of curves)", n)
  if (any(K < 1 | K > n))
    argError("'K' must be whole numbers from 1 to %d (the number of curves); got %s",
             n, paste(K[K < 1 | K > n], collapse = ", "))
  sort(unique(as.integer(K)))
}

# The fitting options of a call (a list from fitOptions()), checked for data
# of n curves and p coefficients fitted with the values K. With a start of
# the user's, nbInit may be 0: the fit then runs from that start alone.
checkFitOptions <- function(options, K, n, p, userStart = FALSE) {
  choice <- function(name) checkChoice(options[[name]], fitOptionChoices(name), name)
  list(
    thd = checkNumber(options$thd, "thd", 0, 1),
    dimension = choice("dimension"),
    epsilon = checkNumber(options$epsilon, "epsilon", 0),
    tolerance = choice("tolerance"),
    nbInit = checkNbInit(options$nbInit, userStart),
    nbIterInit = checkInteger(options$nbIterInit, "nbIterInit", 1),
    nbIteration = checkInteger(options$nbIteration, "nbIteration", 1),
    increaseDimension = checkFlag(options$increaseDimension, "increaseDimension"),
    hard = checkFlag(options$hard, "hard"),
    scoring = choice("scoring"),
    residual = choice("residual"),
    subspace = checkSubspace(options$subspace),
    covariance = choice("covariance"),
    kmeansStart = checkFlag(options$kmeansStart, "kmeansStart"),
    wardStart = checkFlag(options$wardStart, "wardStart"),
    moves = checkFlag(options$moves, "moves"),
    threads = if (is.null(options$threads)) defaultThreads(n)
              else checkInteger(options$threads, "threads", 1),
    # predict() applies the default rule to its own curves unless threads was given
    threadsGiven = !is.null(options$threads),
    fixedDimension = checkFixedDimension(options$fixedDimension, K, min(n, p)))
}

# NULL, one dimension for all clusters, or one per cluster for a single K.
# A dimension of 0 leaves a cluster only its mean and residual variance.
checkFixedDimension <- function(fixedDimension, K, maxDimension) {
  if (is.null(fixedDimension) || length(fixedDimension) == 0L) return(numeric(0))
  if (!isWhole(fixedDimension))
    argError("'fixedDimension' must be whole numbers (or NULL to choose the dimensions)")
  if (length(fixedDimension) > 1L && !(length(K) == 1L && length(fixedDimension) == K))
    argError(paste("'fixedDimension' must be one number for all clusters, or one",
                   "per cluster (%s) with a single value of 'K'; it has %d"),
             if (length(K) == 1L) K else "K", length(fixedDimension))
  if (any(fixedDimension < 0 | fixedDimension > maxDimension))
    argError("'fixedDimension' must be from 0 to %d (min(number of curves, number of coefficients))",
             maxDimension)
  as.numeric(fixedDimension)
}

checkSubspace <- function(subspace) {
  if (identical(subspace, "best")) return(subspace)
  if (!is.numeric(subspace) || length(subspace) != 1L || is.na(subspace) ||
      subspace <= 0 || (subspace > 1 && !(isWhole(subspace) && subspace >= 2)))
    argError(paste("'subspace' must be \"best\", one number in (0, 1] (a share of the",
                   "variance) or a whole number of at least 2 (principal components), not %s"),
             paste(format(subspace), collapse = ", "))
  subspace
}

checkNbInit <- function(nbInit, userStart) {
  if (userStart && isWhole(nbInit) && length(nbInit) == 1L && nbInit == 0) return(0L)
  if (isWhole(nbInit) && length(nbInit) == 1L && nbInit == 0)
    argError("'nbInit' must be at least 1 (0 only with a 'start' to run from)")
  checkInteger(nbInit, "nbInit", 1)
}

# The known clusters of a semi-supervised fit, as the engine takes them: one
# label per curve, 0 where unknown, else the cluster 1..K (a factor's level
# order numbers its clusters). NULL when no curve is known, which is the
# ordinary fit. Every value of K must hold every label: cluster l is the
# known label l in every fit, and the clusters beyond the labels are free.
checkKnown <- function(known, K, n) {
  if (is.null(known)) return(NULL)
  if (is.list(known) || (is.array(known) && sum(dim(known) > 1L) > 1L))
    argError("'known' must be a vector of labels, one per curve (NA where unknown), not a %s",
             class(known)[1L])
  if (is.array(known)) known <- as.vector(known)
  levels <- NULL
  if (is.factor(known)) {
    levels <- levels(known)
    known <- as.integer(known)
  } else if (is.logical(known) && all(is.na(known))) {
    known <- as.integer(known)
  }
  if (length(known) != n)
    argError("'known' must give one label per curve (%d curves, NA where unknown), not %d",
             n, length(known))
  if (!is.numeric(known))
    argError(paste("'known' must be whole numbers from 1 to K or a factor (NA where unknown),",
                   "not of type %s; use factor() for labels that are names"), typeof(known))
  given <- known[!is.na(known)]
  if (!length(given)) return(NULL)
  if (!isWhole(given) || any(given < 1))
    argError("'known' must hold whole numbers from 1 to K (NA where unknown); it holds %s",
             paste(utils::head(sort(unique(given[!is.finite(given) | given < 1 |
                                                  given != round(given)])), 5L),
                   collapse = ", "))
  needed <- if (is.null(levels)) max(given) else length(levels)
  small <- K[K < needed]
  if (length(small))
    argError(paste("'known' has %s, one cluster each, so every value of 'K' must be at least %d;",
                   "got K = %s"),
             if (is.null(levels)) sprintf("labels up to %d", needed)
             else sprintf("%d levels", needed),
             needed, paste(small, collapse = ", "))
  known[is.na(known)] <- 0L
  as.integer(known)
}
