# Running code where a crash cannot take the test session down.

# Evaluates `expr` (unevaluated) in `env` inside a forked child R process.
# Returns list(outcome = "value", value), list(outcome = "error", message),
# list(outcome = "crash") when the child died without answering (segfault,
# abort, sanitizer report) or list(outcome = "timeout") after `timeout`
# seconds, when the child is killed.
evalInChild <- function(expr, env = parent.frame(), timeout = 60) {
  job <- parallel::mcparallel(
    tryCatch(list(outcome = "value", value = eval(expr, env)),
             error = function(e) list(outcome = "error", message = conditionMessage(e))),
    silent = TRUE)
  result <- parallel::mccollect(job, wait = FALSE, timeout = timeout)
  if (is.null(result)) {
    tools::pskill(job$pid, tools::SIGKILL)
    suppressWarnings(parallel::mccollect(job, wait = TRUE))
    return(list(outcome = "timeout"))
  }
  answer <- result[[1L]]
  if (!is.list(answer) || is.null(answer$outcome)) return(list(outcome = "crash"))
  answer
}

skipUnlessForking <- function() {
  skip_on_os("windows")
  skip_if_not(capabilities("fifo"), "no fork-based child processes here")
}

# Set by tools/valgrind.sh: tests whose point is time or memory growth are
# meaningless (and far too slow) under memcheck.
skipUnderValgrind <- function() {
  skip_if(nzchar(Sys.getenv("CORVALANE_VALGRIND")), "under valgrind")
}

# Set by tools/sanitize.sh. AddressSanitizer holds freed memory back in
# quarantine, so the resident size says nothing about leaks there.
underAddressSanitizer <- function() nzchar(Sys.getenv("CORVALANE_SANITIZE"))

# A returned clustering that can be used as it is: finite posteriors that sum
# to 1, labels that are their MAP, and an `empty` flag set whenever a label
# has no curve. Returns "" when valid, else what is wrong.
fitProblems <- function(fit) {
  if (!isS4(fit) || !all(c("tik", "cls", "empty", "loglikelihood") %in% methods::slotNames(fit)))
    return("not a fit")
  tik <- fit@tik
  K <- ncol(tik)
  problems <- c(
    if (anyNA(tik)) "NaN in tik",
    if (!anyNA(tik) && any(abs(rowSums(tik) - 1) > 1e-8)) "rows of tik do not sum to 1",
    if (length(fit@cls) != nrow(tik) || !all(fit@cls %in% seq_len(K))) "labels outside 1..K",
    if (is.na(fit@loglikelihood) || fit@loglikelihood == Inf) "log-likelihood NaN or +Inf",
    if (!isTRUE(fit@empty) && length(unique(fit@cls)) < K) "a cluster has no curve but empty is FALSE")
  paste(problems, collapse = "; ")
}

# Resident size of this process, in kB (Linux).
residentKb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmRSS:", status, value = TRUE)))
}
