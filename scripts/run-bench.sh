#!/usr/bin/env bash
# Runs every benchmark program built under bench/ and prints its figures,
# one line per figure: "<name>: <value> <unit>" with the anchor where measured.
set -u
dir=$1/bench
found=0
terminal_figures=$(mktemp)
trap 'rm -f "$terminal_figures"' EXIT
for b in "$dir"/bench_*; do
  [ -x "$b" ] || continue
  found=1
  if [ "$(basename "$b")" = bench_terminal ]; then
    "$b" | tee "$terminal_figures"
  else
    "$b"
  fi
done
[ $found -eq 1 ] || echo "bench: no benchmarks built yet"
# The Win32 build's cipher figures, under Wine, beside the native ones.
"$(dirname "$0")/../bench/cipher_throughput_wine.sh" || echo "bench: win32 cipher benchmark failed"
# The Win32 build's terminal figures, under Wine, each beside the native one.
"$(dirname "$0")/../bench/terminal_throughput_wine.sh" "$terminal_figures" || echo "bench: win32 terminal benchmark failed"
# The Windows builds of the benchmarks that have one (build/win32/bench),
# under Wine: 32-bit code with eight vector registers. Their figures are
# prefixed "win32".
win=${MORVA_WIN32_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build/win32}
for b in "$win"/bench/bench_*.exe; do
  [ -f "$b" ] || continue
  MORVA_BINARY_DIR=$win "$(dirname "$0")/wine-run" "$b" | tr -d '\r' | sed 's/^/win32 /'
done
# The AEAD ciphers, X25519 and Ed25519 of the Win32 build, under Wine.
"$(dirname "$0")/../bench/modern_throughput_wine.sh" || echo "bench: win32 modern-algorithm benchmark failed"
