#!/usr/bin/env bash
# The native tests and the testthat suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, float-cast-overflow included. Any report fails
# the run. Everything is built under build/asan: the native tests in their own
# CMake tree, the package from a copy of the sources into a private library,
# with a private Makevars (the user's ~/.R/Makevars is not read).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
out=$root/build/asan
jobs=${NPROC:-$(nproc 2>/dev/null || echo 2)}
# -fsanitize=undefined leaves out the casts of doubles beyond the range of
# their integer type, which are undefined too.
sanitizers="-fsanitize=address,undefined,float-cast-overflow"
cflags="-g -O1 $sanitizers -fno-omit-frame-pointer -fno-sanitize-recover=undefined,float-cast-overflow"
libasan=$(gcc -print-file-name=libasan.so)
[ -f "$libasan" ] || { echo "libasan not found (gcc -print-file-name=libasan.so)" >&2; exit 1; }

logs=$out/logs
rm -rf "$logs"
mkdir -p "$logs"
# Reports go to files as well as failing the process, so that a report in a
# forked child (whose crash a test may only see as a missing result) is seen.
# R never frees some of its memory on purpose, so leaks are checked only in
# the native tests. A request too large for memory must fail as it would
# without the sanitizer (std::bad_alloc), not abort.
asan_common="allocator_may_return_null=1:abort_on_error=0:log_path=$logs/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan"

start=$SECONDS
echo "== native tests (build/asan/native)"
# Debug: without NDEBUG, Eigen's own bounds assertions are active too.
cmake -S . -B "$out/native" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="$cflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" > "$out/native-cmake.log" \
  || { cat "$out/native-cmake.log"; exit 1; }
cmake --build "$out/native" -j "$jobs" > "$out/native-build.log" 2>&1 \
  || { cat "$out/native-build.log"; exit 1; }
status=0
ASAN_OPTIONS="detect_leaks=1:$asan_common" \
  ctest --test-dir "$out/native" --output-on-failure -j "$jobs" > "$out/native-tests.log" 2>&1 \
  || { status=1; grep -v '^ *Start\| Passed ' "$out/native-tests.log"; }
tail -n 3 "$out/native-tests.log"

echo "native tests: $((SECONDS - start)) s"
echo "== package (build/asan/lib)"
"$root/tools/snapshot.sh" "$out/pkg"
cat > "$out/Makevars" <<MAKEVARS
CPPFLAGS = -UNDEBUG
CXX17FLAGS = $cflags
CXXFLAGS = $cflags
LDFLAGS = $sanitizers
STRIP_STATIC_LIB =
MAKEVARS
rm -rf "$out/lib"
mkdir -p "$out/lib"
# The test load would run R without libasan first in the library list.
R_MAKEVARS_USER="$out/Makevars" MAKEFLAGS="-j$jobs" \
  R CMD INSTALL --no-test-load --no-multiarch --library="$out/lib" "$out/pkg" \
  > "$out/install.log" 2>&1 || { cat "$out/install.log"; exit 1; }

echo "package built: $((SECONDS - start)) s"
echo "== testthat suite under the sanitizers"
(
  cd "$out/pkg"
  LD_PRELOAD="$libasan" ASAN_OPTIONS="detect_leaks=0:$asan_common" \
  R_LIBS="$out/lib${R_LIBS:+:$R_LIBS}" NOT_CRAN=true CORVALANE_SANITIZE=1 \
    Rscript -e 'testthat::test_dir("tests/testthat", package = "Corvalane",
                                   load_package = "installed",
                                   reporter = "summary", stop_on_failure = TRUE)'
) || status=$?

reports=$(find "$logs" -type f | sort)
if [ -n "$reports" ]; then
  for f in $reports; do echo "---- $f"; cat "$f"; done
  echo "sanitizer reports: $(echo "$reports" | wc -l)" >&2
  status=1
fi
echo "sanitize: $((SECONDS - start)) s"
exit $status
