#!/bin/sh
# Reads the log of R CMD check: writes its NOTEs, WARNINGs and ERRORs (each
# with the lines under it) to problems.txt next to the log and shows them,
# then fails if a NOTE is ours, i.e. none of those the machine or the
# toolchain causes.
#   tools/check-log.sh LOG BENIGN_NOTES BENIGN_INCOMING
# BENIGN_NOTES: an extended regular expression of the headings of harmless
# NOTEs; BENIGN_INCOMING: one of the harmless lines of the CRAN incoming
# feasibility NOTE, of which only those on a first submission are.
set -eu
log=$1
benign=$2
harmless=$3
problems=$(dirname "$log")/problems.txt

awk '/^\* /{show = /\.\.\. .*(NOTE|WARNING|ERROR)$/} show' "$log" > "$problems"
if [ -s "$problems" ]; then
  echo "---- NOTEs, WARNINGs and ERRORs of R CMD check ----"
  cat "$problems"
  echo "----"
fi

ours=$(awk -v benign="$benign" -v harmless="$harmless" '
  /^\* /{ note = /\.\.\. .*NOTE$/; head = $0;
          incoming = note && /CRAN incoming feasibility/;
          if (note && !incoming && head !~ benign) print head; next }
  incoming && $0 !~ harmless { print head ": " $0 }' "$log")
if [ -n "$ours" ]; then
  echo "NOTEs to fix:" >&2
  echo "$ours" >&2
  exit 1
fi
