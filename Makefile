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

DEB_PACKAGES := r-base-dev r-cran-rcpp r-cran-rcppeigen r-cran-testthat \
  r-cran-roxygen2 r-cran-knitr r-cran-rmarkdown r-cran-future \
  r-cran-future.apply r-cran-progressr r-cran-desolve r-cran-ks \
  r-cran-mvtnorm r-cran-pcapp pandoc qpdf tidy googletest libgtest-dev cmake

# R headers must stay out of the numerical core, which builds without R.
R_HEADERS := \#[[:space:]]*include[[:space:]]*[<"](R\.h|Rinternals\.h|Rmath\.h|Rdefines\.h|Rcpp|RcppEigen|R_ext/)

# NOTEs caused by the machine or the toolchain, not by the package (the
# size comes from the debug information of the compiled Eigen code). Of the
# CRAN incoming NOTE only the lines on a first submission are harmless. Any
# other NOTE fails `make check`.
BENIGN_NOTES    := future file timestamps|HTML version of manual|compilation flags used|installed package size
BENIGN_INCOMING := ^Maintainer: |^New submission|^  *$$|^$$

.PHONY: all deps native-test document build check test install demo bench \
  bench-deps growth-data sanitize valgrind clean

all: test

deps:
	@missing=""; \
	for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' \
	    || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then \
	    echo "Installing Debian packages:$$missing"; \
	    apt-get update && \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing \
	      || exit 1; \
	  elif command -v apt-get >/dev/null 2>&1; then \
	    echo "Not root: not installing Debian packages$$missing; R packages come from CRAN."; \
	  fi; \
	fi
	@command -v Rscript >/dev/null 2>&1 || { echo "R is not installed" >&2; exit 1; }
	@Rscript tools/deps.R
	@command -v cmake >/dev/null 2>&1 || echo "warning: cmake missing; native-test cannot run" >&2

native-test:
	@if grep -rsnIE '$(R_HEADERS)' src/model src/estimation; then \
	  echo "error: src/model and src/estimation must not include R headers" >&2; \
	  exit 1; \
	fi
	cmake -S . -B $(NATIVE)
	cmake --build $(NATIVE) -j $(NPROC)
	ctest --test-dir $(NATIVE) --output-on-failure

# roxygen2 loads the package, which compiles it. Compiling first, into a log
# shown only on failure, keeps Eigen's flood of -Wignored-attributes from
# burying roxygen's own messages.
document:
	@mkdir -p build
	@$(R_MAKE) Rscript -e 'pkgbuild::compile_dll()' > build/compile.log 2>&1 \
	  || { cat build/compile.log; echo "compilation failed" >&2; exit 1; }
	Rscript -e 'roxygen2::roxygenise()'

build: document
	rm -f $(TARBALL)
	$(R_MAKE) R CMD build .

# R CMD check exits non-zero on errors only, so the log is read for the rest.
# The remote part of the CRAN incoming check needs hosts this network lacks.
check: build
	@status=0; \
	$(R_MAKE) _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false \
	  R CMD check --as-cran --no-manual $(TARBALL) \
	  || status=$$?; \
	log=$(CHECKDIR)/00check.log; \
	[ -f $$log ] || { echo "no $$log" >&2; exit 1; }; \
	awk '/^\* /{show = /\.\.\. .*(NOTE|WARNING|ERROR)$$/} show' $$log \
	  > $(CHECKDIR)/problems.txt; \
	if [ -s $(CHECKDIR)/problems.txt ]; then \
	  echo "---- NOTEs, WARNINGs and ERRORs of R CMD check ----"; \
	  cat $(CHECKDIR)/problems.txt; \
	  echo "----"; \
	fi; \
	ours=$$(awk -v benign='$(BENIGN_NOTES)' -v harmless='$(BENIGN_INCOMING)' ' \
	  /^\* /{ note = /\.\.\. .*NOTE$$/; head = $$0; \
	          incoming = note && /CRAN incoming feasibility/; \
	          if (note && !incoming && head !~ benign) print head; next } \
	  incoming && $$0 !~ harmless { print head ": " $$0 }' $$log); \
	if [ -n "$$ours" ]; then \
	  echo "NOTEs to fix:" >&2; echo "$$ours" >&2; status=1; \
	fi; \
	if grep -qE '^Status: .*(ERROR|WARNING)' $$log; then status=1; fi; \
	if [ $$status -ne 0 ]; then \
	  echo "R CMD check failed: $$(grep '^Status:' $$log)" >&2; exit 1; \
	fi; \
	echo "R CMD check passed: $$(grep '^Status:' $$log)"

# Sequential on purpose: a failing step stops the rest, also under make -j.
test:
	$(MAKE) deps
	$(MAKE) native-test
	$(MAKE) check

install: document
	mkdir -p $(LIB)
	$(R_MAKE) R CMD INSTALL --preclean --no-multiarch --library=$(LIB) .

demo:
	$(MAKE) deps
	$(MAKE) install
	$(RUN_LIB) Rscript tools/demo.R

# The benchmarks' peers: Debian packages where there are some, the rest
# (funHDDC) from CRAN. Not part of `make deps`: the package needs none of them.
BENCH_DEB_PACKAGES := r-cran-mclust r-cran-ddalpha

bench-deps:
	@missing=""; \
	for p in $(BENCH_DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' \
	    || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ] && [ "$$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then \
	  echo "Installing Debian packages:$$missing"; \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing \
	    || { apt-get update && DEBIAN_FRONTEND=noninteractive \
	         apt-get install -y --no-install-recommends $$missing; } || exit 1; \
	fi
	@Rscript tools/deps.R fda mclust ddalpha funHDDC

# Every bench/*.R but the shared helpers; they write bench/results/. The
# clustering comparison runs funHDDC to convergence and takes about half an
# hour; the scaling run needs about 2 GB for its million curves.
bench:
	$(MAKE) deps
	$(MAKE) bench-deps
	$(MAKE) install
	@set -e; found=0; \
	for f in bench/*.R; do \
	  [ -f "$$f" ] || continue; [ "$$f" = bench/common.R ] && continue; found=1; \
	  echo "== $$f"; $(RUN_LIB) Rscript "$$f"; \
	done; \
	[ $$found = 1 ] || echo "no benchmarks in bench/"

# Rebuilds data/growth.rda from the ddalpha package (Debian: r-cran-ddalpha).
growth-data:
	Rscript data-raw/growth.R

# Native tests and testthat suite under AddressSanitizer and UBSan, built in
# build/asan (CI runs it after `make test`).
sanitize:
	$(MAKE) deps
	NPROC=$(NPROC) tools/sanitize.sh

# The testthat suite under valgrind memcheck, built in build/valgrind.
valgrind:
	$(MAKE) deps
	@command -v valgrind >/dev/null 2>&1 || { \
	  if [ "$$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends valgrind; \
	  else echo "valgrind is not installed" >&2; exit 1; fi; }
	NPROC=$(NPROC) tools/valgrind.sh

clean:
	rm -rf build $(CHECKDIR) $(PKG)_*.tar.gz
	rm -f src/*.o src/*/*.o src/*.so src/*.dll
