#' @keywords internal
#' @useDynLib Corvalane, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom methods new setClass setGeneric setMethod setValidity is slot validObject
"_PACKAGE"
