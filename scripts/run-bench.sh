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
# The Win32 build's cipher figures, under Wine, beside the native ones.
"$(dirname "$0")/../bench/cipher_throughput_wine.sh" || echo "bench: win32 cipher benchmark failed"
