#!/usr/bin/env bash
# Copies the package sources into a fresh directory, without objects, build
# output or git data, so that a build with other flags never mixes its objects
# with those of an ordinary build (nor disturbs a build running in the tree).
# Usage: tools/snapshot.sh DEST
set -euo pipefail
dest=$1
cd "$(dirname "${BASH_SOURCE[0]}")/.."
rm -rf "$dest"
mkdir -p "$dest"
tar --exclude=./build --exclude=./.git --exclude='*.o' --exclude='*.so' \
  --exclude='*.dll' --exclude='./*.Rcheck' --exclude='./*.tar.gz' -cf - . |
  tar -C "$dest" -xf -
