#!/bin/sh
# The folders under src/ as a graph, one edge from a folder to another when a
# file of the first includes a file of the second ("..." includes, found from
# src/ as the build's -I. finds them, else from the including file's own
# folder). Fails when the graph has a cycle, naming the folders on it and the
# includes that make its edges: a folder that a lower one includes back can
# no longer be understood, tested or changed on its own.
#   tools/folder-cycles.sh [src] [--edges]   --edges also prints the graph
set -eu

src=src
print=false
for arg in "$@"; do
  case $arg in
    --edges) print=true ;;
    *) src=$arg ;;
  esac
done
[ -d "$src" ] || { echo "folder-cycles: no folder $src" >&2; exit 2; }
src=$(cd "$src" && pwd)

# One line per include between two folders: from-folder to-folder file.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
includes=$work/includes
find "$src" -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort | while read -r file; do
  here=$(dirname "$file")
  from=$(realpath --relative-to="$src" "$here")
  sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" |
    while read -r name; do
      if [ -f "$src/$name" ]; then target=$src/$name
      elif [ -f "$here/$name" ]; then target=$here/$name
      else continue
      fi
      to=$(realpath --relative-to="$src" "$(dirname "$target")")
      [ "$from" = "$to" ] || echo "$from $to ${file#"$src"/}"
    done
done > "$includes"

if $print; then
  cut -d ' ' -f 1,2 "$includes" | LC_ALL=C sort -u | sed 's/ / -> /'
fi

# tsort orders the folders, and names those of each cycle it meets.
if cut -d ' ' -f 1,2 "$includes" | tsort > /dev/null 2> "$work/tsort"; then
  exit 0
fi
sed -n 's/^tsort: //p' "$work/tsort" | grep -v 'input contains a loop' | LC_ALL=C sort -u > "$work/loop"
echo "error: folders under $src include each other in a cycle:" >&2
sed 's/^/  /' "$work/loop" >&2
echo "the includes between them (from-folder to-folder file):" >&2
awk 'NR == FNR { on[$1] = 1; next } ($1 in on) && ($2 in on)' "$work/loop" "$includes" | LC_ALL=C sort -u | sed 's/^/  /' >&2
exit 1
