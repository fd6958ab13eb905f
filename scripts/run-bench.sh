#!/usr/bin/env bash
# Runs every benchmark program built under bench/ and prints its figures,
# one line per figure: "<name>: <value> <unit>" with the anchor where measured.
set -u
dir=$1/bench
found=0
for b in "$dir"/bench_*; do
  [ -x "$b" ] || continue
  found=1
  "$b"
done
[ $found -eq 1 ] || echo "bench: no benchmarks built yet"
