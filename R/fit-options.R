# The fitting options of corvalane() and their defaults, which live in one
# place: corvalane()'s own arguments. engineInput() and the tests take them
# from here, so that a default changed there changes everywhere.

# Names of corvalane()'s arguments that are fitting options (the others say
# what data to fit, which K and how to report).
fitOptionNames <- c("thd", "dimension", "epsilon", "tolerance", "nbInit",
                    "nbIterInit", "nbIteration", "increaseDimension", "hard",
                    "fixedDimension", "scoring", "residual", "subspace", "covariance",
                    "kmeansStart", "wardStart", "moves", "threads")

# The options with corvalane()'s defaults, any of them replaced by `...`.
# A choice whose default is its vector of choices takes the first. Nothing is
# checked here: checkFitOptions() checks a user's options once, and the
# entry points check what reaches them.
fitOptions <- function(...) {
  given <- list(...)
  if (length(given) > 0L && (is.null(names(given)) || !all(nzchar(names(given)))))
    stop("fitting options must be named", call. = FALSE)
  unknown <- setdiff(names(given), fitOptionNames)
  if (length(unknown) > 0L)
    stop("unknown fitting options: ", paste(unknown, collapse = ", "), call. = FALSE)
  defaults <- fitOptionDefaults()
  defaults[names(given)] <- given  # a list: NULL values are kept
  defaults
}

# The defaults, read from corvalane()'s arguments once per session: every
# fit's input asks for them, and evaluating the arguments costs more than a
# fit of a few dozen curves.
fitOptionDefaults <- local({
  defaults <- NULL
  function() {
    if (is.null(defaults)) {
      values <- lapply(formals(corvalane)[fitOptionNames], eval, baseenv())
      defaults <<- lapply(values, function(x) if (is.character(x)) x[1L] else x)
    }
    defaults
  }
})

# The choices a character option accepts: its default vector in corvalane().
fitOptionChoices <- function(name) eval(formals(corvalane)[[name]], baseenv())

# One option's default, as fitOptions() gives it.
fitOptionDefault <- function(name) fitOptionDefaults()[[name]]
