# The pkgdown site, in docs/, of the package installed in the library that
# R_LIBS names first (`make site` installs it into build/lib): the reference
# examples and the article run on that build. pkgdown looks the package up on
# CRAN for the home page's links unless told there is no network; the site
# is built without it.
options(pkgdown.internet = FALSE)
pkgdown::build_site(".", devel = FALSE, new_process = FALSE, install = FALSE,
                    preview = FALSE)
