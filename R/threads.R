# The number of threads of a fit when the caller gives none. A fit gives the
# same result on any number of threads, so this choice changes its time only.

# Rows a thread needs before sharing a pass pays: eight blocks of 512 rows.
# Below that, threads spend more time waiting for each other than working,
# the more so on a busy machine.
rowsPerThread <- 8L * 512L

# getOption("Corvalane.threads") when it is set, else one thread per
# rowsPerThread curves up to a share of the cores (see threadShare()), and one
# under a parallel future plan, whose workers already share the cores.
defaultThreads <- function(n, parallel = parallelPlan()) {
  option <- getOption("Corvalane.threads")
  if (!is.null(option))
    return(checkInteger(option, "getOption(\"Corvalane.threads\")", 1))
  if (parallel) return(1L)
  as.integer(max(1L, min(threadShare(), n %/% rowsPerThread)))
}

# Half the cores, at most 4 (the passes over the curves are bound by memory
# beyond that), within OMP_THREAD_LIMIT and OMP_NUM_THREADS when set, and at
# most 2 under R CMD check's limit on cores (_R_CHECK_LIMIT_CORES_).
threadShare <- function(cores = parallel::detectCores()) {
  if (is.na(cores)) cores <- 1L
  limits <- c(cores %/% 2L, 4L, threadLimitOf("OMP_THREAD_LIMIT"),
              threadLimitOf("OMP_NUM_THREADS"))
  check <- tolower(Sys.getenv("_R_CHECK_LIMIT_CORES_", ""))
  if (nzchar(check) && check != "false") limits <- c(limits, 2L)
  as.integer(max(1L, min(limits, na.rm = TRUE)))
}

# A positive whole number in an environment variable, or NA (no limit). Of
# a list ("1,2": OpenMP's threads per level of nesting) the first level, the
# one a fit's threads run at.
threadLimitOf <- function(name) {
  value <- suppressWarnings(as.integer(sub(",.*", "", Sys.getenv(name, ""))))
  if (is.na(value) || value < 1L) NA_integer_ else value
}

# The threads of a call's options, one where they are not set.
threadsOf <- function(options) if (is.null(options$threads)) 1L else as.integer(options$threads)
