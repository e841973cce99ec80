# The fits of one corvalane() call as tasks (a K and a model form each), run
# in this session or as futures, with the retry of a task whose worker died.

# One task per K and model form, each form of a K from the stream of that K
# and with the same deterministic starts (`starts`, from callStarts(); none
# when NULL): the unit of work of a parallel plan, and the same results on
# any plan.
fitTasks <- function(K, options, streams, starts = NULL) {
  forms <- modelForms(options)
  unlist(lapply(K, function(k) {
    # one cluster has one residual variance and one covariance either way
    own <- if (k == 1L && nrow(forms) > 1L) forms[formsOfOneCluster(forms), , drop = FALSE]
           else forms
    mine <- if (is.null(starts)) list(seed = streams[[k]], starts = list()) else starts[[k]]
    lapply(seq_len(nrow(own)), function(f)
      list(K = k, seed = mine$seed, starts = mine$starts, form = own[f, , drop = FALSE]))
  }), recursive = FALSE)
}

# The forms that differ with one cluster: only the leading subspace does.
formsOfOneCluster <- function(forms) {
  keep <- !duplicated(forms$share)
  # the form with its own residual and covariance, where there is one
  for (share in unique(forms$share)) {
    same <- which(forms$share == share)
    own <- same[!forms$common[same] %in% TRUE & !forms$commonCovariance[same] %in% TRUE]
    if (length(own)) { keep[same] <- FALSE; keep[own[1L]] <- TRUE }
  }
  keep
}

# The model forms to fit for every K: for the projection scoring, a residual
# variance per cluster or common, one covariance common to all clusters, and
# clusters in the whole space or in a common leading subspace; "best" asks
# for each choice and the form of larger BIC is kept, as Gaussian mixtures
# choose a covariance form.
modelForms <- function(options) {
  if (!identical(options$scoring, "projection"))
    return(data.frame(common = NA, share = NA, commonCovariance = NA))
  # A whole number above 1 asks for a leading subspace of that many
  # components, with a covariance chosen by BIC inside it (see taskInput()).
  shares <- if (identical(options$subspace, "best")) c(1, 0.95) else options$subspace
  covariance <- if (is.null(options$covariance)) "cluster" else options$covariance
  own <- if (covariance %in% c("cluster", "best"))
    expand.grid(common = switch(options$residual, best = c(FALSE, TRUE), common = TRUE,
                                free = FALSE),
                share = shares, commonCovariance = FALSE)
  shared <- if (covariance %in% c("common", "best"))
    expand.grid(common = TRUE, share = shares, commonCovariance = TRUE)
  forms <- rbind(own, shared)
  rownames(forms) <- NULL
  forms
}

# The fits of all K: in parallel through future.apply when a parallel plan is
# set, else in this session. Every task sets its own stream, so both give the
# same results. Every finished fit signals progress through progressr, which
# shows it only where the user asked for it (progressr::handlers(global =
# TRUE) or progressr::with_progress()). The tasks are `pending$tasks` (an
# environment; a plain list of tasks is taken too), taken out of it as they
# run: a task's starts are then freed as soon as no other task holds them.
runFits <- function(pending, coefs, basisProd, options, verbose, engine) {
  if (!is.environment(pending)) pending <- list2env(list(tasks = pending))
  nbTasks <- length(pending$tasks)
  reporter <- if (requireNamespace("progressr", quietly = TRUE))
    progressr::progressor(steps = nbTasks) else function(...) invisible()
  runTask <- reportingTask(reporter)
  if (parallelPlan()) {
    tasks <- pending$tasks
    pending$tasks <- NULL
    results <- futureFits(tasks, runTask, coefs, basisProd, options, engine)
    if (verbose) for (r in results) message(fitLine(r))
    return(results)
  }
  results <- vector("list", nbTasks)
  for (i in seq_len(nbTasks)) {
    task <- pending$tasks[[i]]
    pending$tasks[i] <- list(NULL)
    results[[i]] <- runTask(task, coefs, basisProd, options, engine)
    rm(task)
    if (verbose) message(fitLine(results[[i]]))
  }
  results
}

parallelPlan <- function() {
  # no plan but the sequential one before future is loaded, unless its
  # option or variable asks for one: the check then costs no loading
  if (!isNamespaceLoaded("future") && is.null(getOption("future.plan")) &&
      !nzchar(Sys.getenv("R_FUTURE_PLAN")))
    return(FALSE)
  namespaceAvailable("future.apply") && !inherits(future::plan(), "sequential")
}

# requireNamespace() without its swallowing of every error: a time limit that
# fires while the package loads must still stop the call.
namespaceAvailable <- function(package) {
  if (isNamespaceLoaded(package)) return(TRUE)
  if (!nzchar(system.file(package = package))) return(FALSE)
  tryCatch({
    suppressPackageStartupMessages(loadNamespace(package))
    TRUE
  }, error = function(e) if (isTimeLimit(e)) stop(e) else FALSE)
}

# The messages of setTimeLimit()'s errors, in English and translated.
timeLimitMessages <- function() {
  limits <- c("reached elapsed time limit", "reached CPU time limit",
              "reached session elapsed time limit", "reached session CPU time limit")
  unique(c(limits, vapply(limits, gettext, "", domain = "R", USE.NAMES = FALSE)))
}

# The errors of setTimeLimit(); they stop the whole call, never one K only.
isTimeLimit <- function(e) conditionMessage(e) %in% timeLimitMessages()

# The time limit that a FutureError reports (future wraps the limit that fires
# while it waits for or launches a worker in its own error), or NA.
timeLimitIn <- function(e) {
  message <- conditionMessage(e)
  found <- Filter(function(limit) grepl(limit, message, fixed = TRUE), timeLimitMessages())
  if (length(found) > 0L) found[[1L]] else NA_character_
}

# A FutureError, returned as the result of its task when it says that the
# worker was lost; a time limit inside it stops the call with R's own error.
futureFailure <- function(e) {
  stopOnTimeLimit(e)
  e
}

stopOnTimeLimit <- function(e) {
  limit <- timeLimitIn(e)
  if (!is.na(limit)) stop(simpleError(limit))
}

# One future per task (a K and a model form). A worker that dies (killed for
# memory, say) loses its tasks only: they are run once more on fresh workers,
# and a task whose worker dies again becomes a failed fit.
futureFits <- function(tasks, fun, coefs, basisProd, options, engine) {
  # An interrupt leaves the workers running fits nobody collects, and the
  # plan waits for them before it gives any later future a worker: they are
  # replaced by fresh ones, and the interrupt goes on to the caller.
  withCallingHandlers(collectFutureFits(tasks, fun, coefs, basisProd, options, engine),
                      interrupt = function(c) freshWorkers())
}

collectFutureFits <- function(tasks, fun, coefs, basisProd, options, engine) {
  launch <- futureLauncher(tasks, fun, coefs, basisProd, options, engine)
  results <- vector("list", length(tasks))
  # Larger K first: the longest fits start early and the short ones fill the
  # gaps at the end (each result is stored by its index, so the order of
  # submission changes no result).
  order <- order(-vapply(tasks, function(t) t$K, numeric(1)), seq_along(tasks))
  futures <- lapply(order, launch)
  for (j in seq_along(order)) results[[order[j]]] <- futureResult(futures[[j]])
  # A task lost with a worker is run again, alone on fresh workers, so that
  # a task that kills its worker again takes no other task with it. The
  # workers are replaced only while the pool holds a dead one: after a retry
  # that succeeded they are all alive and idle, and starting them again
  # costs about 0.3 s with two workers, more with more.
  lost <- order[vapply(results[order], lostWorker, NA)]
  dead <- length(lost) > 0L
  for (i in lost) {
    if (dead) freshWorkers()
    results[[i]] <- futureResult(launch(i))
    dead <- lostWorker(results[[i]])
    if (dead)
      results[[i]] <- list(K = tasks[[i]]$K, fit = NULL,
                           error = paste("the worker fitting this K stopped:",
                                         conditionMessage(results[[i]])),
                           seconds = NA_real_, form = tasks[[i]]$form)
  }
  if (dead) freshWorkers()
  results
}

# A function of i that starts the future of task i (or returns the
# FutureError of a worker that could not take it).
futureLauncher <- function(tasks, fun, coefs, basisProd, options, engine) {
  fitOne <- quote(fun(task, coefs, basisProd, options, engine))
  function(i) tryCatch(
    future::future(fitOne, substitute = FALSE,
                   globals = list(fun = fun, task = tasks[[i]], coefs = coefs,
                                  basisProd = basisProd, options = options,
                                  engine = engine),
                   seed = tasks[[i]]$seed),
    FutureError = futureFailure)
}

futureResult <- function(f) {
  if (inherits(f, "FutureError")) f
  else tryCatch(future::value(f), FutureError = futureFailure)
}

lostWorker <- function(r) inherits(r, "FutureError")

# The dead worker stays in the plan's pool: setting the plan again starts
# fresh workers.
freshWorkers <- function() {
  strategy <- future::plan()
  future::plan(future::sequential)
  tryCatch(future::plan(strategy), error = function(e) {
    stopOnTimeLimit(e)
    stop(e)
  })
}

reportingTask <- function(reporter) {
  force(reporter)
  function(task, ...) {
    r <- fitTask(task, ...)
    reporter(sprintf("K = %d%s", r$K, describeForm(r$form)))
    r
  }
}

# One fit, from the stream of its K; a failure is returned, not raised, so
# that the other values of K survive it. A form that fails from the start its
# K shares runs its own starts instead, as it would have alone.
fitTask <- function(task, coefs, basisProd, options, engine = callEngine) {
  r <- fitFromStarts(task, coefs, basisProd, options, engine)
  if (is.null(r$fit) && !is.null(task$sharedStart)) {
    task$sharedStart <- NULL
    r <- fitFromStarts(task, coefs, basisProd, options, engine)
  }
  r
}

# `posteriors`: whether the result keeps its fit's posteriors (for the
# caller to drop with withoutResultPosteriors()); else they are dropped
# here, in the worker that made them.
fitFromStarts <- function(task, coefs, basisProd, options, engine, posteriors = FALSE) {
  setGlobalSeed(task$seed)
  input <- taskInput(task, coefs, basisProd, options)
  start <- proc.time()[["elapsed"]]
  errorClass <- NA_character_
  fit <- tryCatch(engine(input), error = function(e) {
    if (isTimeLimit(e)) stop(e)
    errorClass <<- class(e)[1L]
    conditionMessage(e)
  })
  if (!is.character(fit)) fit <- failedMainRun(fit)
  error <- if (is.character(fit)) fit else NA_character_
  if (is.character(fit)) fit <- NULL
  r <- list(K = task$K, fit = fit, error = error, errorClass = errorClass,
            seconds = proc.time()[["elapsed"]] - start, form = task$form)
  if (posteriors) r else withoutResultPosteriors(r, coefs, options)
}

# The engine's input of a task. The stopping rule per curve reaches the
# engine as its absolute rule. A start of posteriors (the user's matrix, or
# the shared start) goes in `startTik`; partitions go in `extraStarts` as
# label vectors, which the engine expands; it tries them all, in order,
# after the random starts. A task with the shared start of its K (see
# shareStarts()) runs from that start alone.
taskInput <- function(task, coefs, basisProd, options) {
  K <- task$K
  fixed <- as.numeric(options$fixedDimension)
  if (length(fixed) == 1L) fixed <- rep(fixed, K)
  if (is.null(task$sharedStart)) {
    starts <- unname(task$starts)
  } else {
    starts <- list(task$sharedStart)
    options$nbInit <- 0L
  }
  # a move (see improveByMoves()) runs from its starts alone
  if (isTRUE(task$moves)) {
    options$nbInit <- 0L
    options$nbIterInit <- min(options$nbIterInit, moveIterations)
  }
  posteriorsFirst <- length(starts) > 0L && is.matrix(starts[[1L]])
  rule <- stoppingRule(options, nrow(coefs))
  form <- formSlots(task$form, coefs, basisProd, options)
  engineInput(coefs, basisProd, K = K, thd = options$thd,
              epsilon = rule$epsilon, nbInit = options$nbInit,
              nbIterInit = options$nbIterInit,
              nbIteration = options$nbIteration,
              increaseDimension = options$increaseDimension,
              hard = options$hard, fixedDimension = fixed,
              scoring = options$scoring, threads = options$threads,
              startTik = if (posteriorsFirst) starts[[1L]] else matrix(numeric(0), 0, 0),
              extraStarts = if (posteriorsFirst) starts[-1L] else starts,
              relativeTolerance = rule$relative,
              knownLabels = if (length(options$known)) options$known else numeric(0),
              curveCache = options$curveCache,
              commonResidual = form$commonResidual, subspaceVariance = form$subspaceVariance,
              commonCovariance = form$commonCovariance, dimensionRule = form$dimensionRule)
}

# The engine's slots of a model form: the eigenvector scoring's (form$common
# NA) leave the default form; a subspace of q components (share > 1) reaches
# the engine as the share of variance that holds them, with BIC choosing the
# dimensions.
formSlots <- function(form, coefs, basisProd, options) {
  if (is.na(form$common))
    return(list(commonResidual = FALSE, subspaceVariance = 1, commonCovariance = logical(0),
                dimensionRule = character(0)))
  share <- form$share
  dimensionRule <- options$dimension
  if (share > 1) {
    share <- if (is.null(options$componentShare))
      componentShare(coefs, basisProd, form$share) else options$componentShare
    dimensionRule <- "bic"
  }
  list(commonResidual = form$common, subspaceVariance = share,
       commonCovariance = isTRUE(form$commonCovariance), dimensionRule = dimensionRule)
}

# A leading subspace of a few components (subspace = q): the clusters differ
# in the components where groups differ most, and there each has room for a
# full covariance (BIC chooses its dimension among all), as a Gaussian
# mixture on a few principal component scores does; outside, one Gaussian
# for all. The share of the variance that the first q principal components of the
# whitened curves hold, just below it so that the engine's subspace has
# exactly q dimensions (all of them when the curves span no more).
componentShare <- function(coefs, basisProd, q) {
  z <- whitenCoefs(coefs, basisProd)
  values <- principalAxes(z * nearOneFactor(z), only.values = TRUE)$values
  held <- cumsum(values) / sum(values)
  if (q >= length(held) || !is.finite(held[q])) return(1)
  max(min(held[q] * (1 - 1e-9), 1), .Machine$double.eps)
}

# The number of components of the common subspace that `share` asks for: the
# engine's rule, the fewest leading components holding that share of the
# variance, one dimension at least left outside (q itself for q >= 2).
subspaceSize <- function(coefs, basisProd, share) {
  z <- whitenCoefs(coefs, basisProd)
  values <- principalAxes(z * nearOneFactor(z), only.values = TRUE)$values
  if (share >= 2) return(min(share, length(values)))
  held <- cumsum(values) / sum(values)
  min(which(held >= share * (1 - 1e-12))[1], length(values) - 1L)
}

# Fixed dimensions must fit in the clusters' space: with no form in the whole
# space, a dimension beyond the common subspace would fail every fit, so it
# is refused with what to do instead.
checkFixedInSubspace <- function(coefs, basisProd, options) {
  fixed <- options$fixedDimension
  if (!length(fixed) || !identical(options$scoring, "projection")) return(invisible())
  shares <- unique(modelForms(options)$share)
  if (any(shares == 1)) return(invisible())
  q <- min(vapply(shares, function(s) subspaceSize(coefs, basisProd, s), numeric(1)))
  if (max(fixed) > q)
    argError(paste("'fixedDimension' asks for %d components, but the clusters' common subspace",
                   "(subspace = %s) has %d: give subspace = 1 for clusters in the whole",
                   "function space"), max(fixed), format(options$subspace), q)
  invisible()
}

# A main run that never reached a finite log-likelihood has no state of its
# own to return: whatever the engine carried over from the starts is not a
# fit of the model, so the fit fails, with the engine's reasons when its
# last M-step refused clusters a density (src/model/rules/Degenerate.h).
failedMainRun <- function(fit) {
  path <- fit@loglikTotal
  if (length(path) > 0L && !any(is.finite(path)))
    return(paste0("the main run never reached a finite log-likelihood", refusals(fit)))
  fit
}

refusalRules <- c("ownResidual", "pooledCovariance", "zeroVariance")

# ": <the engine's reasons>" and what to do, or "".
refusals <- function(fit) {
  why <- fit@degenerate[names(fit@degenerate) %in% refusalRules]
  if (length(why) == 0L) return("")
  advice <- if ("ownResidual" %in% names(why))
    "; use residual = \"common\", fewer basis functions or a smaller K" else ""
  paste0(": ", paste(why, collapse = "; "), advice)
}
