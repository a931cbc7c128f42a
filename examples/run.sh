#!/usr/bin/env bash
# The main job on the built-in example: build the programs, make a self-extractor from the files
# in examples/files, run it in a scratch directory and compare what it wrote with the originals.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

cmake --preset release >/dev/null
cmake --build --preset release >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zeb-example-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

build/release/zebpack make --message "zeb example: four files follow" \
  "$scratch/DEMO.EXE" examples/files/*
echo
build/release/zebpack list "$scratch/DEMO.EXE"
echo

# The self-extractor opens the file it was started from and expands into the current directory;
# no question comes up in the empty scratch directory, and an empty input would answer "no".
echo "Running DEMO.EXE in $scratch:"
(cd "$scratch" && : | ./DEMO.EXE)
echo
for file in examples/files/*; do
  cmp "$file" "$scratch/$(basename "$file")"
done
echo "Every extracted file matches its original."
