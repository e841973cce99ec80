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
  # below two threads' rows the share of the cores cannot matter: it is not
  # read (from /proc, at every fit of a call)
  if (parallel || n < 2L * rowsPerThread) return(1L)
  as.integer(max(1L, min(threadShare(), n %/% rowsPerThread)))
}

# All but one of the cores the process may use (one is left to R and the
# system), at most 8, within OMP_THREAD_LIMIT and OMP_NUM_THREADS when set,
# and at most 2 under R CMD check's limit on cores (_R_CHECK_LIMIT_CORES_).
# The cap is measured (bench/em-iteration.R: an iteration at 10^6 curves,
# p = 20, K = 4, 1 to 14 threads, two runs of 5 on a 15-core AVX-512
# machine shared with other jobs): each thread up to 4 adds 0.6 to 0.8 of
# one thread's speed, each from 4 to 8 0.43 to 0.47 (4.7-5.1 x one thread on
# 8), each from 8 to 12 0.35 to 0.39, and 13 or 14 threads were erratic
# (5.0 x and 7.0 x on 14). 8 keeps most of the speed and leaves cores to
# other work.
maxDefaultThreads <- 8L
threadShare <- function(cores = availableCoreCount()) {
  if (is.na(cores)) cores <- 1L
  limits <- c(cores - 1L, maxDefaultThreads, threadLimitOf("OMP_THREAD_LIMIT"),
              threadLimitOf("OMP_NUM_THREADS"))
  check <- tolower(Sys.getenv("_R_CHECK_LIMIT_CORES_", ""))
  if (nzchar(check) && check != "false") limits <- c(limits, 2L)
  as.integer(max(1L, min(limits, na.rm = TRUE)))
}

# The cores this process may run on: the processors of its affinity mask
# (taskset, a container's cpuset), within the CPU quota of its control group
# (docker --cpus, systemd's CPUQuota), else all the processor's cores. Linux
# says both in files; elsewhere only the cores are known. The arguments are
# the files' lines (character(0) where a file is missing), for the tests.
availableCoreCount <- function(status = readProcFile("/proc/self/status"),
                               quota = cgroupQuotaLines(),
                               detected = parallel::detectCores()) {
  allowed <- grep("^Cpus_allowed_list:", status, value = TRUE)
  cores <- c(if (length(allowed)) cpuListCount(sub("^Cpus_allowed_list:[[:space:]]*", "", allowed[1])),
             quotaCores(quota), detected)
  cores <- cores[!is.na(cores)]
  if (length(cores)) as.integer(min(cores)) else NA_integer_
}

# The number of processors in a list such as "0-3,8,10-11", NA when unreadable.
cpuListCount <- function(list) {
  ranges <- strsplit(strsplit(trimws(list), ",", fixed = TRUE)[[1]], "-", fixed = TRUE)
  bounds <- suppressWarnings(lapply(ranges, as.integer))
  if (!length(bounds) || any(vapply(bounds, function(b) length(b) < 1L || length(b) > 2L ||
                                    anyNA(b) || b[length(b)] < b[1L], logical(1))))
    return(NA_integer_)
  as.integer(sum(vapply(bounds, function(b) b[length(b)] - b[1L] + 1L, integer(1))))
}

# Cores granted by a CPU quota: cgroup v2's cpu.max ("quota period" or
# "max period"), or cgroup v1's quota and period in microseconds (a quota of
# -1: none), rounded to the nearest whole core and at least one; NA without
# a quota. Of several (the process's group and those above it) the least.
quotaCores <- function(lines) {
  cores <- vapply(lines, function(line) {
    fields <- suppressWarnings(as.numeric(strsplit(trimws(line), "[[:space:]]+")[[1]]))
    if (length(fields) != 2L || anyNA(fields) || fields[1] <= 0 || fields[2] <= 0) return(NA_real_)
    max(1, floor(fields[1] / fields[2] + 0.5))
  }, numeric(1), USE.NAMES = FALSE)
  if (all(is.na(cores))) NA_integer_ else as.integer(min(cores, na.rm = TRUE))
}

# The quota lines of this process's control groups, in the form quotaCores()
# reads: cgroup v2's cpu.max of the process's group and of each group above
# it, or cgroup v1's cpu controller's quota and period, joined on one line.
cgroupQuotaLines <- function(root = "/sys/fs/cgroup") {
  groups <- readProcFile("/proc/self/cgroup")
  unified <- sub("^0::", "", grep("^0::", groups, value = TRUE))
  paths <- character(0)
  if (length(unified)) {
    path <- unified[1]
    repeat {
      paths <- c(paths, file.path(root, path, "cpu.max"))
      if (path %in% c("/", "", ".")) break
      path <- dirname(path)
    }
  }
  lines <- unlist(lapply(paths, readProcFile))
  v1 <- sub("^[0-9]+:[^:]*\\bcpu\\b[^:]*:", "", grep("^[0-9]+:[^:]*\\bcpu\\b[^:]*:", groups, value = TRUE))
  for (path in unique(c(v1, "/"))) {
    dir <- file.path(root, "cpu", path)
    quota <- readProcFile(file.path(dir, "cpu.cfs_quota_us"))
    period <- readProcFile(file.path(dir, "cpu.cfs_period_us"))
    if (length(quota) && length(period)) lines <- c(lines, paste(quota[1], period[1]))
  }
  lines
}

# The lines of a small system file, character(0) where it cannot be read.
readProcFile <- function(path) {
  if (!file.exists(path)) return(character(0))
  tryCatch(suppressWarnings(readLines(path, warn = FALSE)), error = function(e) character(0))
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
