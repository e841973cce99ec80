# Random-number streams of the fits. Every value of K gets its own
# L'Ecuyer-CMRG stream, derived from the caller's generator, so that a fit does
# not depend on where (which worker) or in which order it runs.

globalSeed <- function() {
  env <- globalenv()
  if (exists(".Random.seed", envir = env, inherits = FALSE))
    get(".Random.seed", envir = env, inherits = FALSE)
  else NULL
}

setGlobalSeed <- function(seed) {
  env <- globalenv()
  if (is.null(seed)) {
    if (exists(".Random.seed", envir = env, inherits = FALSE))
      rm(".Random.seed", envir = env)
  } else {
    assign(".Random.seed", seed, envir = env)
  }
}

# Streams 1..maxK: stream K is the K-th successor of a start drawn from the
# caller's generator, so the fit for a given K is the same whichever other K
# are fitted alongside. The start itself, the attribute "base", serves the
# draws made once per call for all K. The caller's generator advances by one
# draw and keeps its kind.
kStreams <- function(maxK) {
  start <- sample.int(.Machine$integer.max, 1L)
  callerSeed <- globalSeed()
  on.exit(setGlobalSeed(callerSeed))
  RNGkind("L'Ecuyer-CMRG", "Inversion", "Rejection")
  set.seed(start)
  s <- globalSeed()
  streams <- vector("list", maxK)
  attr(streams, "base") <- s
  for (k in seq_len(maxK)) {
    s <- parallel::nextRNGStream(s)
    streams[[k]] <- s
  }
  streams
}
