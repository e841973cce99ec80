#!/usr/bin/env bash
# The testthat suite under valgrind memcheck. Fails on any invalid read,
# write or free (wherever it is), and on uses of uninitialised values and
# definite leaks whose stack passes through the package's library. The
# package is built as usual (R's flags, a user Makevars that only keeps the
# debug information) from a copy of the sources into build/valgrind. Forked
# children (the malformed-input and stress tests) are checked too: each
# writes its own log.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
out=$root/build/valgrind
jobs=${NPROC:-$(nproc 2>/dev/null || echo 2)}
command -v valgrind > /dev/null || { echo "valgrind is not installed" >&2; exit 1; }
start=$SECONDS

echo "== package (build/valgrind/lib)"
"$root/tools/snapshot.sh" "$out/pkg"
# Debug information kept, for valgrind's file and line numbers.
echo "STRIP_STATIC_LIB =" > "$out/Makevars"
rm -rf "$out/lib" "$out/logs"
mkdir -p "$out/lib" "$out/logs"
R_MAKEVARS_USER="$out/Makevars" MAKEFLAGS="-j$jobs" \
  R CMD INSTALL --no-multiarch --library="$out/lib" "$out/pkg" \
  > "$out/install.log" 2>&1 || { cat "$out/install.log"; exit 1; }

echo "== testthat suite under valgrind"
status=0
(
  cd "$out/pkg"
  CORVALANE_VALGRIND=1 NOT_CRAN=true R_LIBS="$out/lib${R_LIBS:+:$R_LIBS}" \
    R --vanilla --no-echo -d "valgrind --tool=memcheck --leak-check=full \
      --show-leak-kinds=definite --num-callers=40 --fullpath-after= \
      --log-file=$out/logs/memcheck.%p" \
    -e 'testthat::test_dir("tests/testthat", package = "Corvalane",
                           load_package = "installed",
                           reporter = "summary", stop_on_failure = TRUE)'
) || status=$?

# A record is the lines between blank "==pid== " lines; its first line says
# what it is. A frame is ours when it is in the library or, with debug
# information, in one of the package's source files.
found=$(awk -v sources="$out/pkg/src/" '
  FNR == 1 { flush(); file = FILENAME }
  /^==[0-9]+== *$/ { flush(); next }
  /^==[0-9]+== / { record = record $0 "\n"; if (head == "") head = $0 }
  END { flush() }
  function flush(  ours, bad) {
    if (head != "") {
      ours = record ~ /Corvalane\.so/ || index(record, sources) > 0
      bad = head ~ /Invalid (read|write|free)|Mismatched free|overlap|alloc.*negative|fishy/ ||
            (ours && head ~ /uninitialised|unaddressable|definitely lost/)
      if (bad) printf "---- %s\n%s", file, record
    }
    record = ""; head = ""
  }' "$out"/logs/memcheck.*)
if [ -n "$found" ]; then
  echo "$found"
  echo "memcheck found errors (logs in build/valgrind/logs)" >&2
  status=1
fi
echo "valgrind: $((SECONDS - start)) s, $(ls "$out"/logs | wc -l) processes checked"
exit $status
