# Starts shared by the model forms of a K. The random starts of a K and its
# deterministic ones (k-means, Ward, the user's) are run once, in the first
# form of the K (the most flexible one asked for), and every form's main run
# starts from the posteriors of the best of them. Run per form, the same
# draws and nearly the same short runs would be repeated once per form; the
# forms differ in their main runs. Each K's starts draw from the stream of
# that K, so the shared start is the same whichever plan runs it.

# The tasks with the shared start of their K in `start` (an n x K posterior
# matrix), for every K fitted in more than one form. A K whose shared run
# fails, or ends with an empty cluster, keeps its tasks as they were: each
# form then runs its own starts (see fitTask()).
shareStarts <- function(tasks, coefs, basisProd, options, engine = callEngine) {
  if (options$nbInit < 1L || length(tasks) < 2L) return(tasks)
  Ks <- vapply(tasks, function(t) as.integer(t$K), 0L)
  several <- unique(Ks[duplicated(Ks)])
  if (length(several) == 0L) return(tasks)
  starts <- vector("list", max(Ks))
  # One cluster holds every curve whatever the start.
  if (1L %in% several) starts[[1L]] <- matrix(1, nrow(coefs), 1L)
  run <- several[several > 1L]
  if (length(run)) {
    firstTasks <- tasks[match(run, Ks)]
    found <- runStartTasks(firstTasks, coefs, basisProd, options, engine)
    for (j in seq_along(run)) starts[run[j]] <- list(found[[j]]$fit)
  }
  lapply(tasks, function(t) {
    if (t$K %in% several) t$sharedStart <- starts[[t$K]]
    t
  })
}

# The shared runs, in this session or as futures like the fits (a worker
# lost in one is retried as a fit would be, and a run lost twice shares
# nothing). The runs report no progress: the fits count the steps.
runStartTasks <- function(tasks, coefs, basisProd, options, engine) {
  if (parallelPlan())
    return(futureFits(tasks, startTask, coefs, basisProd, options, engine))
  lapply(tasks, startTask, coefs, basisProd, options, engine)
}

# The best start of a task's K, as posteriors: its random and deterministic
# starts run as the fit would run them, then one iteration of the main run
# from the best (the engine hands back the posteriors of a main run, never
# those of a start alone), or NULL when no start gives a usable fit: one
# with an empty cluster, or whose log-likelihood is not finite, is no start
# for the other forms either.
startTask <- function(task, coefs, basisProd, options, engine = callEngine) {
  setGlobalSeed(task$seed)
  options$nbIteration <- 1
  input <- taskInput(task, coefs, basisProd, options)
  fit <- tryCatch(engine(input), error = function(e) if (isTimeLimit(e)) stop(e) else NULL)
  usable <- !is.null(fit) && !isTRUE(fit@empty) && isTRUE(is.finite(fit@loglikelihood))
  tik <- if (usable) fit@tik
  rm(fit)
  if (!usablePosteriors(tik, nrow(coefs), task$K)) tik <- NULL
  releaseFitTemporaries(coefs)
  list(K = task$K, fit = tik, error = NA_character_, seconds = NA_real_, form = task$form)
}

# An n x K matrix of finite posteriors whose rows sum to 1 and whose every
# cluster holds some weight: a start the engine takes.
usablePosteriors <- function(tik, n, K) {
  is.matrix(tik) && identical(dim(tik), c(as.integer(n), as.integer(K))) &&
    all(is.finite(tik)) && all(abs(rowSums(tik) - 1) <= 1e-6) && all(colSums(tik) > 0)
}
