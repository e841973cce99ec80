#' Berkeley growth curves
#'
#' Heights of 39 boys and 54 girls of the Berkeley Growth Study, measured at
#' the same 31 ages from 1 to 18 years, together with their representation in a
#' cubic B-spline basis, ready for functional clustering.
#'
#' @format A list with six elements:
#' \describe{
#'   \item{`age`}{numeric vector of the 31 ages (years) of measurement: every
#'     three months from 1 to 2, yearly to 8, then every six months to 18.}
#'   \item{`height`}{93 x 31 matrix of heights (cm), one row per child (row
#'     names `girl01`, ..., `boy39`), one column per age.}
#'   \item{`sex`}{factor with levels `"boy"` and `"girl"`, one entry per row of
#'     `height`.}
#'   \item{`basis`}{the basis of 12 cubic B-splines with equally spaced knots
#'     on the age range 1 to 18.}
#'   \item{`coefs`}{93 x 12 matrix of least-squares coefficients of the
#'     curves in `basis`, one row per child.}
#'   \item{`basisProd`}{12 x 12 matrix of the inner products (integrals over
#'     the age range) of the basis functions.}
#' }
#' The inner product of two curves is `coefs[i, ] %*% basisProd %*% coefs[j, ]`.
#' The spline fit leaves a root mean square residual of about 0.3 cm.
#'
#' @source Tuddenham, R. D. and Snyder, M. M. (1954). Physical growth of
#'   California boys and girls from birth to eighteen years. *University of
#'   California Publications in Child Development*, 1, 183--364. Taken from
#'   the `dataf.growth()` data of the ddalpha package; the script that builds
#'   this object is `data-raw/berkeleyGrowth.R` in the source repository of
#'   the package.
#' @examples
#' colours <- c(boy = "steelblue", girl = "firebrick")
#' matplot(berkeleyGrowth$age, t(berkeleyGrowth$height), type = "l", lty = 1,
#'         col = colours[as.character(berkeleyGrowth$sex)],
#'         xlab = "age (years)", ylab = "height (cm)")
#' legend("bottomright", legend = names(colours), col = colours, lty = 1)
#' table(berkeleyGrowth$sex)
"berkeleyGrowth"
