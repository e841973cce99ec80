# Build, check and run the package. `make test` is what CI runs.

PKG      := $(shell sed -n 's/^Package:[[:space:]]*//p' DESCRIPTION)
VERSION  := $(shell sed -n 's/^Version:[[:space:]]*//p' DESCRIPTION)
TARBALL  := $(PKG)_$(VERSION).tar.gz
CHECKDIR := $(PKG).Rcheck
NATIVE   := build/native
# Build-local library for the demo and the benchmarks, so that they never
# pick up (or overwrite) another installed version.
LIB      := $(CURDIR)/build/lib
NPROC    := $(shell nproc 2>/dev/null || echo 2)
RUN_LIB  := R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}"
# Compile the package in parallel wherever R runs make.
R_MAKE   := MAKEFLAGS=-j$(NPROC)

# The Debian packages the targets call that are no R package: compilers and
# R's headers (also for what is built from CRAN), pandoc for the vignette,
# qpdf and tidy for R CMD check, CMake and GoogleTest for the native tests.
# The R packages are derived by tools/deps.R: those DESCRIPTION asks for and
# those that the Makefile and tools/ call.
SYSTEM_PACKAGES := r-base-dev pandoc qpdf tidy cmake libgtest-dev
DEPS := Rscript tools/deps.R

# Sub-makes print their results only, not their directory.
MAKEFLAGS += --no-print-directory

# R headers must stay out of the numerical core, which builds without R.
R_HEADERS := \#[[:space:]]*include[[:space:]]*[<"](R\.h|Rinternals\.h|Rmath\.h|Rdefines\.h|Rcpp|RcppEigen|R_ext/)

# NOTEs caused by the machine or the toolchain, not by the package. Of the
# CRAN incoming NOTE only the lines on a first submission are harmless. Any
# other NOTE fails `make check` (tools/check-log.sh reads the log).
BENIGN_NOTES    := future file timestamps|HTML version of manual|compilation flags used
BENIGN_INCOMING := ^Maintainer: |^New submission|^  *$$|^$$

.PHONY: all deps native-test document build check test install demo bench \
  bench-deps berkeley-growth-data sanitize valgrind site clean

all: test

deps:
	@command -v Rscript >/dev/null 2>&1 || { echo "R is not installed" >&2; exit 1; }
	@$(DEPS) --description --scan Makefile --scan tools --deb "$(SYSTEM_PACKAGES)"

native-test:
	@if grep -rsnIE '$(R_HEADERS)' src/model src/estimation; then \
	  echo "error: src/model and src/estimation must not include R headers" >&2; \
	  exit 1; \
	fi
	@sh tools/folder-cycles.sh src
	cmake -S . -B $(NATIVE)
	cmake --build $(NATIVE) -j $(NPROC)
	ctest --test-dir $(NATIVE) --output-on-failure

# roxygen2 loads the package, which compiles it. Compiling first, into a log
# shown only on failure, keeps Eigen's flood of -Wignored-attributes from
# burying roxygen's own messages. The same for the build and the install.
document:
	@mkdir -p build
	@echo "Compiling the package (log: build/compile.log)"
	@$(R_MAKE) Rscript -e 'pkgbuild::compile_dll()' > build/compile.log 2>&1 \
	  || { cat build/compile.log; echo "compilation failed" >&2; exit 1; }
	@Rscript -e 'roxygen2::roxygenise()'

build: document
	@rm -f $(TARBALL)
	@echo "R CMD build: $(TARBALL), vignette included (log: build/build.log)"
	@$(R_MAKE) R CMD build . > build/build.log 2>&1 \
	  || { cat build/build.log; echo "R CMD build failed" >&2; exit 1; }

# R CMD check exits non-zero on errors only, so the log is read for the rest.
# The remote part of the CRAN incoming check needs hosts this network lacks.
check: build
	@status=0; \
	$(R_MAKE) _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false \
	  R CMD check --as-cran --no-manual $(TARBALL) \
	  || status=$$?; \
	log=$(CHECKDIR)/00check.log; \
	[ -f $$log ] || { echo "no $$log" >&2; exit 1; }; \
	tools/check-log.sh $$log '$(BENIGN_NOTES)' '$(BENIGN_INCOMING)' || status=1; \
	if grep -qE '^Status: .*(ERROR|WARNING)' $$log; then status=1; fi; \
	if [ $$status -ne 0 ]; then \
	  echo "R CMD check failed: $$(grep '^Status:' $$log)" >&2; exit 1; \
	fi; \
	echo "R CMD check passed: $$(grep '^Status:' $$log)"

# Sequential on purpose: a failing step stops the rest, also under make -j.
test:
	@$(MAKE) deps
	@$(MAKE) native-test
	@$(MAKE) check

# From the tarball, so that the built vignette is installed too.
install: build
	@mkdir -p $(LIB)
	@echo "Installing $(TARBALL) into build/lib (log: build/install.log)"
	@$(R_MAKE) R CMD INSTALL --no-multiarch --library=$(LIB) $(TARBALL) \
	  > build/install.log 2>&1 \
	  || { cat build/install.log; echo "R CMD INSTALL failed" >&2; exit 1; }

demo:
	@$(MAKE) deps
	@$(MAKE) install
	@$(RUN_LIB) Rscript tools/demo.R

# The benchmarks' peers and whatever else bench/ calls, by the same rules as
# `make deps`. Not part of `make deps`: the package needs none of them.
BENCH_PEERS := fda mclust ddalpha funHDDC funFEM fds shapes fda.usc nlme gamair tidyfun tf dtwclust FDboost fdapace EMCluster \
  mlr HSAUR3 faraway sm dslabs kohonen

bench-deps:
	@$(DEPS) --scan bench $(BENCH_PEERS)

# Every bench/*.R but the shared helpers and the regression check (which
# compares against a record made before a change); they write bench/results/.
# The one-off studies in bench/studies/ are not run: each reruns alone with
# Rscript. The clustering comparison runs funHDDC to convergence and takes
# about half an hour; the scaling run needs about 2 GB for its million curves.
bench:
	$(MAKE) deps
	$(MAKE) bench-deps
	$(MAKE) install
	@set -e; found=0; \
	for f in bench/*.R; do \
	  [ -f "$$f" ] || continue; \
	  case "$$f" in bench/common.R|bench/regression.R) continue;; esac; found=1; \
	  echo "== $$f"; $(RUN_LIB) Rscript "$$f"; \
	done; \
	[ $$found = 1 ] || echo "no benchmarks in bench/"

# Rebuilds data/berkeleyGrowth.rda from the ddalpha package (Debian: r-cran-ddalpha).
berkeley-growth-data:
	@$(DEPS) --scan data-raw
	Rscript data-raw/berkeleyGrowth.R

# Native tests and testthat suite under AddressSanitizer and UBSan (with
# float-cast-overflow), built in build/asan (CI runs it after `make test`).
sanitize:
	$(MAKE) deps
	NPROC=$(NPROC) tools/sanitize.sh

# The testthat suite under valgrind memcheck, built in build/valgrind.
valgrind:
	$(MAKE) deps
	@$(DEPS) --deb valgrind
	NPROC=$(NPROC) tools/valgrind.sh

# The pkgdown site in docs/, built from the package installed into build/lib
# and without the network. pkgdown comes by the rules of `make deps`, for this
# target only (what pkgdown/ calls), so `make test` never needs it.
site:
	@$(MAKE) deps
	@$(DEPS) --scan pkgdown
	@$(MAKE) install
	@$(RUN_LIB) Rscript pkgdown/build.R

clean:
	rm -rf build $(CHECKDIR) $(PKG)_*.tar.gz docs
	rm -f src/*.o src/*/*.o src/*/*/*.o src/*.so src/*.dll
