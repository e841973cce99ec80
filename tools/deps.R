# Installs what building, checking and running the package need, Debian's
# packages first: as root with apt-get, every needed R package and every
# package of its dependency closure that Debian has comes as r-cran-<name>;
# only the rest is built from the configured CRAN repositories. Without root
# (or without apt-get) everything comes from CRAN, into the user's library
# when the first library is not writable. Ends by loading every needed
# package, and fails on the first that does not load.
#
# Rscript tools/deps.R [--dry-run] [--description] [--scan PATH]...
#                      [--deb "NAME ..."] [PACKAGE ...]
#   --description  the packages DESCRIPTION asks for (Depends, Imports,
#                  LinkingTo, Suggests, VignetteBuilder)
#   --scan PATH    the packages the R code in PATH (a file, or the files of a
#                  folder) calls with pkg::name, library() or requireNamespace()
#   --deb NAMES    Debian packages that are no R package (pandoc, cmake, ...)
#   PACKAGE        an R package asked for by name
#   --dry-run      print what would be installed, install nothing
# Output goes to build/deps/*.log; the terminal gets one line per step.

strongFields <- c("Depends", "Imports", "LinkingTo")

# Parses a dependency field into one row per package: name, operator and
# version of the requirement (empty when there is none).
parseDeps <- function(field, from = NA_character_) {
  none <- data.frame(name = character(), op = character(), version = character(),
                     from = character(), stringsAsFactors = FALSE)
  field <- field[!is.na(field)]
  if (length(field) == 0L) return(none)
  items <- trimws(unlist(strsplit(gsub("[[:space:]]+", " ", field), ",")))
  items <- items[nzchar(items)]
  if (length(items) == 0L) return(none)
  pattern <- "^([[:alnum:].]+) *(\\( *([<>=!]+) *([^)]*[^) ]) *\\))?$"
  bad <- !grepl(pattern, items)
  if (any(bad)) stop("cannot read the requirement '", items[bad][1L], "'", call. = FALSE)
  data.frame(name = sub(pattern, "\\1", items), op = sub(pattern, "\\3", items),
             version = sub(pattern, "\\4", items), from = from, stringsAsFactors = FALSE)
}

readDescription <- function(path) {
  d <- read.dcf(path)
  fields <- intersect(c(strongFields, "Suggests", "VignetteBuilder"), colnames(d))
  list(package = unname(d[1L, "Package"]),
       reqs = parseDeps(d[1L, fields], from = "DESCRIPTION"))
}

# The packages that the R code in `path` calls. Folders are read for R and
# shell scripts and makefiles; this script itself is skipped (it uses base
# packages only, and names apt's options). Comments are stripped first (from
# '#' to the end of a line): they may name things like a C++ namespace. A '#'
# inside a string cuts the line short, which can lose a name, never invent one.
callsIn <- function(path, self = NA_character_) {
  files <- if (dir.exists(path)) {
    list.files(path, pattern = "(\\.(R|r|sh)|^Makefile)$", full.names = TRUE, recursive = TRUE)
  } else path
  files <- setdiff(normalizePath(files), self)
  name <- "[[:alpha:]][[:alnum:].]*[[:alnum:]]"
  found <- character()
  for (f in files) {
    code <- sub("#.*", "", readLines(f, warn = FALSE))
    calls <- regmatches(code, gregexpr(paste0(name, "(?=:::?[[:alpha:].])"), code, perl = TRUE))
    found <- c(found, unlist(calls))
    # library(x) and require(x), bare or quoted; requireNamespace("x").
    attached <- regmatches(code, gregexpr(paste0(
      "\\b(library|require)\\( *['\"]?", name, "['\"]? *[,)]|",
      "\\b(requireNamespace|loadNamespace)\\( *['\"]", name, "['\"]"), code, perl = TRUE))
    attached <- unlist(attached)
    attached <- attached[!grepl("character.only", attached, fixed = TRUE)]
    found <- c(found, gsub("^.*\\( *['\"]?|['\"]? *[,)]?$", "", attached))
  }
  unique(found)
}

parseArgs <- function(args) {
  opts <- list(dryRun = FALSE, description = FALSE, scan = character(),
               deb = character(), packages = character())
  i <- 1L
  while (i <= length(args)) {
    a <- args[i]
    if (a == "--dry-run") opts$dryRun <- TRUE
    else if (a == "--description") opts$description <- TRUE
    else if (a %in% c("--scan", "--deb")) {
      if (i == length(args)) stop(a, " needs a value", call. = FALSE)
      i <- i + 1L
      if (a == "--scan") opts$scan <- c(opts$scan, args[i])
      else opts$deb <- c(opts$deb, strsplit(trimws(args[i]), "[[:space:]]+")[[1L]])
    } else if (startsWith(a, "--")) stop("unknown option ", a, call. = FALSE)
    else opts$packages <- c(opts$packages, a)
    i <- i + 1L
  }
  opts$deb <- opts$deb[nzchar(opts$deb)]
  opts
}

# The requirements asked for, one row per package and source; the package's
# own name and R itself are no requirement.
neededRequirements <- function(opts, root) {
  reqs <- parseDeps(character())
  own <- NA_character_
  descFile <- file.path(root, "DESCRIPTION")
  if (file.exists(descFile)) own <- readDescription(descFile)$package
  if (opts$description) reqs <- rbind(reqs, readDescription(descFile)$reqs)
  for (path in opts$scan) {
    full <- if (file.exists(path)) path else file.path(root, path)
    if (!file.exists(full)) stop("--scan: no file or folder ", path, call. = FALSE)
    names <- callsIn(full, self = normalizePath(file.path(root, "tools", "deps.R")))
    if (length(names))
      reqs <- rbind(reqs, data.frame(name = names, op = "", version = "", from = path,
                                     stringsAsFactors = FALSE))
  }
  if (length(opts$packages))
    reqs <- rbind(reqs, data.frame(name = opts$packages, op = "", version = "",
                                   from = "the command line", stringsAsFactors = FALSE))
  base <- rownames(installed.packages(priority = "base"))
  reqs[!(reqs$name %in% c("R", own, base)), , drop = FALSE]
}

# Installed version of each package, as R would load it (first library wins).
installedVersions <- function() {
  ip <- installed.packages(noCache = TRUE)
  ip <- ip[!duplicated(ip[, "Package"]), , drop = FALSE]
  stats::setNames(ip[, "Version"], ip[, "Package"])
}

# TRUE for each requirement that the versions in `have` meet.
met <- function(reqs, have) {
  vapply(seq_len(nrow(reqs)), function(i) {
    v <- have[reqs$name[i]]
    if (is.na(v)) return(FALSE)
    if (!nzchar(reqs$op[i])) return(TRUE)
    isTRUE(do.call(reqs$op[i], list(package_version(v), package_version(reqs$version[i]))))
  }, logical(1))
}

configuredRepos <- function() {
  repos <- getOption("repos")
  repos <- repos[!is.na(repos) & nzchar(repos) & repos != "@CRAN@"]
  if (length(repos) == 0L)
    stop("no package repository configured: set options(repos = c(CRAN = \"<mirror>\")) ",
         "in an Rprofile (see ?Rprofile); getOption(\"repos\") is ",
         paste(deparse(getOption("repos")), collapse = ""), call. = FALSE)
  repos
}

# The packages to install from CRAN: every requirement not met yet, with
# those requirements of theirs (in the repository's index) that are not met
# either. Installed packages that meet them are kept, wherever they came from.
cranPlan <- function(reqs, ap, have, base) {
  todo <- character()
  queue <- reqs
  repeat {
    queue <- queue[!(queue$name %in% c("R", base, todo)), , drop = FALSE]
    new <- unique(queue$name[!met(queue, have)])
    if (length(new) == 0L) break
    unknown <- setdiff(new, rownames(ap))
    if (length(unknown)) {
      from <- queue$from[match(unknown[1L], queue$name)]
      stop(unknown[1L], " (asked for by ", from, ") is neither installed nor in Debian ",
           "nor in the configured repositories: ", paste(configuredRepos(), collapse = " "),
           call. = FALSE)
    }
    todo <- c(todo, new)
    queue <- do.call(rbind, lapply(new, function(p)
      parseDeps(ap[p, strongFields], from = paste("package", p))))
  }
  todo
}

isRoot <- function() identical(unname(Sys.info()[["effective_user"]]), "root")
hasApt <- function() nzchar(Sys.which("apt-get")) && nzchar(Sys.which("apt-cache"))

# The candidate versions of those of `debs` that apt can install, named by
# Debian package.
aptCandidates <- function(debs) {
  if (length(debs) == 0L) return(character())
  out <- suppressWarnings(system2("apt-cache", c("policy", debs), stdout = TRUE,
                                  stderr = FALSE, env = "LC_ALL=C"))
  pkg <- NA_character_
  found <- character()
  for (line in out) {
    if (grepl("^[^ ].*:$", line)) pkg <- sub(":$", "", line)
    else if (grepl("^ *Candidate:", line) && !grepl("\\(none\\)", line))
      found[pkg] <- sub("^ *Candidate: *", "", line)
  }
  found[intersect(debs, names(found))]
}

aptAvailable <- function(debs) names(aptCandidates(debs))

# The R version inside a Debian version: no epoch, no Debian revision, no
# repackaging suffix (1:2.20+dfsg-1 is 2.20).
upstreamVersion <- function(deb) {
  v <- sub("^[0-9]+:", "", deb)
  v <- sub("-[^-]*$", "", v)
  sub("[+~].*$", "", v)
}

debInstalled <- function(debs) {
  if (length(debs) == 0L) return(logical())
  status <- vapply(debs, function(d) {
    s <- suppressWarnings(system2("dpkg-query", c("-W", shQuote("-f=${Status}"), d),
                                  stdout = TRUE, stderr = FALSE))
    length(s) > 0L && grepl("ok installed", s[1L], fixed = TRUE)
  }, logical(1))
  stats::setNames(status, debs)
}

# Flushed at once: a child started later would otherwise inherit, and print
# again, what is still buffered.
say <- function(...) {
  cat("deps: ", ..., "\n", sep = "")
  flush(stdout())
}

tailOf <- function(log, n = 40L) {
  lines <- readLines(log, warn = FALSE)
  cat(utils::tail(lines, n), sep = "\n")
}

aptGet <- function(logDir, args, what) {
  log <- file.path(logDir, paste0("apt-", what, ".log"))
  status <- system2("apt-get", c("-o", "DPkg::Lock::Timeout=600", args),
                    stdout = log, stderr = log,
                    env = c("DEBIAN_FRONTEND=noninteractive", "LC_ALL=C"))
  list(ok = status == 0L, log = log)
}

# Debian package names that a SystemRequirements field suggests: those it
# names itself, as CRAN authors write them ("libcurl4-openssl-dev (deb)"), and
# lib<name>-dev for the library each item starts with ("libfftw3 (>= 3.3.4)",
# "GSL"). Only those that apt has are installed.
debsForSystemRequirements <- function(text) {
  text <- tolower(text)
  named <- regmatches(text, gregexpr("[a-z0-9][a-z0-9.+]*(-[a-z0-9.+]+)*-dev\\b", text, perl = TRUE))[[1L]]
  items <- trimws(unlist(strsplit(text, "[,;\n]")))
  first <- sub("^([a-z][a-z0-9.+-]*[a-z0-9+]).*$", "\\1", items[grepl("^[a-z][a-z0-9.+-]*[a-z0-9+]", items)])
  first <- first[!grepl("-dev$", first)]
  guessed <- ifelse(startsWith(first, "lib"), paste0(first, "-dev"), paste0("lib", first, "-dev"))
  unique(c(named, guessed))
}

# The Debian packages that the SystemRequirements of the CRAN sources of
# `pkgs` suggest (downloaded to `dir` to read them).
systemRequirementDebs <- function(pkgs, ap, repos, dir) {
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  got <- utils::download.packages(pkgs, destdir = dir, available = ap, repos = repos,
                                  type = "source", quiet = TRUE)
  debs <- character()
  for (i in seq_len(nrow(got))) {
    exdir <- tempfile()
    utils::untar(got[i, 2L], files = paste0(got[i, 1L], "/DESCRIPTION"), exdir = exdir)
    d <- read.dcf(file.path(exdir, got[i, 1L], "DESCRIPTION"))
    if ("SystemRequirements" %in% colnames(d))
      debs <- c(debs, debsForSystemRequirements(d[1L, "SystemRequirements"]))
    unlink(exdir, recursive = TRUE)
  }
  unique(debs)
}

# The repository's root: the folder above this script's.
scriptRoot <- function() {
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])
  normalizePath(file.path(dirname(file), ".."))
}

aptInstall <- function(logDir, debs, what) {
  res <- aptGet(logDir, c("install", "-y", "--no-install-recommends", debs), what)
  if (!res$ok) {
    tailOf(res$log)
    stop("apt-get install failed; the full log is ", res$log, call. = FALSE)
  }
}

# The library CRAN packages go to: the first one, or the user's own when that
# is not writable (R puts it on the search path once it exists).
cranLibrary <- function(create) {
  lib <- .libPaths()[1L]
  if (file.access(lib, 2L) == 0L) return(lib)
  lib <- Sys.getenv("R_LIBS_USER")
  if (create) dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  lib
}

# Builds `todo` from CRAN into `lib`, in a child R whose output goes to the
# log, with the Debian packages their SystemRequirements name first; fails
# unless every requirement in `reqs` is then met.
installFromCran <- function(todo, lib, repos, ap, logDir, useApt, reqs, base) {
  if (useApt) {
    sysDebs <- aptAvailable(systemRequirementDebs(todo, ap, repos, file.path(logDir, "src")))
    sysDebs <- sysDebs[!debInstalled(sysDebs)]
    if (length(sysDebs)) {
      say("apt-get install for the CRAN builds: ", paste(sysDebs, collapse = " "),
          " (log: build/deps/apt-sysreqs.log)")
      aptInstall(logDir, sysDebs, "sysreqs")
    }
  }
  log <- file.path(logDir, "cran.log")
  say("CRAN into ", lib, ": ", paste(todo, collapse = " "), " (log: build/deps/cran.log)")
  started <- Sys.time()
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    sprintf("install.packages(%s, lib = %s, repos = %s, Ncpus = %d, dependencies = NA)",
            paste(deparse(todo), collapse = ""), deparse(lib),
            paste(deparse(repos), collapse = ""),
            max(1L, parallel::detectCores(), na.rm = TRUE))), script)
  system2(file.path(R.home("bin"), "Rscript"), script, stdout = log, stderr = log)
  .libPaths(c(lib, .libPaths()))
  # install.packages only warns when a package fails to build.
  failed <- cranPlan(reqs, ap, installedVersions(), base)
  if (length(failed)) {
    tailOf(log)
    stop("CRAN install of ", paste(failed, collapse = ", "), " failed; the full log is ",
         log, call. = FALSE)
  }
  say("CRAN: ", length(todo), " packages in ",
      round(as.numeric(difftime(Sys.time(), started, units = "secs"))), " s")
}

# Installs what is missing; returns, for each needed package, where it was
# meant to come from.
installMissing <- function(opts, reqs, logDir) {
  needed <- unique(reqs$name)
  route <- stats::setNames(rep("already installed", length(needed)), needed)
  base <- rownames(installed.packages(priority = "base"))
  useApt <- isRoot() && hasApt() && !opts$dryRun
  aptLookups <- hasApt() && (isRoot() || opts$dryRun)
  have <- installedVersions()
  debMissing <- opts$deb[!debInstalled(opts$deb)]
  rMissing <- unique(reqs$name[!met(reqs, have)])
  if (length(rMissing) == 0L && length(debMissing) == 0L) return(route)

  dir.create(logDir, recursive = TRUE, showWarnings = FALSE)
  if (useApt) {
    say("apt-get update (log: build/deps/apt-update.log)")
    if (!aptGet(logDir, "update", "update")$ok)
      say("warning: apt-get update failed; using the package lists as they are")
  }
  debs <- if (aptLookups) aptAvailable(debMissing) else character()
  fromDebian <- character()
  if (length(rMissing)) {
    repos <- configuredRepos()
    ap <- utils::available.packages(repos = repos)
    # Debian first, for the whole closure of what is missing.
    closure <- unique(c(rMissing, unlist(tools::package_dependencies(
      rMissing, db = ap, which = strongFields, recursive = TRUE))))
    closure <- setdiff(closure, c(base, names(have)))
    if (aptLookups) {
      candidates <- aptCandidates(paste0("r-cran-", tolower(closure)))
      fromDebian <- closure[paste0("r-cran-", tolower(closure)) %in% names(candidates)]
      debs <- c(debs, names(candidates))
    } else if (hasApt() && length(closure)) {
      say("not root: no Debian packages; R packages come from CRAN")
    }
  }
  if (length(debs) && opts$dryRun) {
    say("would apt-get install ", length(debs), " Debian packages: ", paste(debs, collapse = " "))
  } else if (length(debs)) {
    say("apt-get install: ", length(debs), " Debian packages (log: build/deps/apt-install.log)")
    aptInstall(logDir, debs, "install")
  }
  for (p in intersect(needed, fromDebian)) route[[p]] <- paste0("Debian (r-cran-", tolower(p), ")")
  if (length(rMissing) == 0L) return(route)

  # Then CRAN for the rest, and for what Debian has in too old a version.
  have <- installedVersions()
  if (opts$dryRun)  # as if Debian's packages were in
    have[fromDebian] <- upstreamVersion(candidates[paste0("r-cran-", tolower(fromDebian))])
  todo <- cranPlan(reqs, ap, have, base)
  lib <- cranLibrary(create = !opts$dryRun)
  for (p in intersect(needed, todo)) route[[p]] <- paste("CRAN into", lib)
  if (length(todo) && opts$dryRun) {
    say("would install from CRAN into ", lib, ": ", paste(todo, collapse = " "))
  } else if (length(todo)) {
    installFromCran(todo, lib, repos, ap, logDir, useApt, reqs, base)
  }
  route
}

# Every needed package must load, in the version asked for; the first that
# does not is named with where it was meant to come from.
checkLoads <- function(reqs, route) {
  for (p in unique(reqs$name)) {
    err <- ""
    # What a failing load prints on the way is in the error message too.
    utils::capture.output(type = "message", err <- tryCatch({ loadNamespace(p); "" },
                                                      error = function(e) conditionMessage(e)))
    r <- reqs[reqs$name == p, , drop = FALSE]
    ok <- met(r, installedVersions())
    if (!nzchar(err) && !all(ok))
      err <- paste0("it is version ", utils::packageVersion(p), ", ",
                    paste(r$op, r$version)[!ok][1L], " is needed")
    if (nzchar(err))
      stop(p, " does not load (meant to come from: ", route[[p]], "): ",
           gsub("[[:space:]]+", " ", err), call. = FALSE)
  }
}

main <- function(args, root = scriptRoot()) {
  opts <- parseArgs(args)
  reqs <- neededRequirements(opts, root)
  route <- installMissing(opts, reqs, file.path(root, "build", "deps"))
  if (opts$dryRun) {
    for (p in names(route)) say(p, ": ", route[[p]])
    return(invisible())
  }
  checkLoads(reqs, route)
  debStill <- opts$deb[!debInstalled(opts$deb)]
  if (length(debStill)) {
    msg <- paste("Debian packages missing:", paste(debStill, collapse = " "))
    if (isRoot() && hasApt()) stop(msg, call. = FALSE)
    say("warning: ", msg, if (!isRoot()) " (installing them needs root)")
  }
  say(length(route), " R packages load",
      if (length(opts$deb) > length(debStill))
        paste0(", ", length(opts$deb) - length(debStill), " Debian packages are in"))
}

if (sys.nframe() == 0L) {
  tryCatch(main(commandArgs(trailingOnly = TRUE)), error = function(e) {
    message("deps: ", conditionMessage(e))
    quit(save = "no", status = 1L)
  })
}
