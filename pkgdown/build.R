# The pkgdown site, in docs/, of the package installed in the library that
# R_LIBS names first (`make site` installs it into build/lib): the reference
# examples and the article run on that build. pkgdown looks the package up on
# CRAN for the home page's links unless told there is no network; the site
# is built without it.
options(pkgdown.internet = FALSE)
pkgdown::build_site(".", devel = FALSE, new_process = FALSE, install = FALSE,
                    preview = FALSE)

# The home page is the README, whose figure of the scaling bench lives under
# bench/results/: pkgdown copies the images of man/figures and vignettes only
# (and warns of this one), so it is copied to where the page looks for it.
figures <- "bench/results/scaling.png"
for (f in figures[file.exists(figures)]) {
  dir.create(file.path("docs", dirname(f)), recursive = TRUE, showWarnings = FALSE)
  file.copy(f, file.path("docs", f), overwrite = TRUE)
}
