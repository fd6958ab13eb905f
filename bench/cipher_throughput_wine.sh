#!/usr/bin/env bash
# cipher_throughput_wine.sh: builds the win32 tree's cipher benchmark and runs
# it under Wine in a prefix of its own (build/bench-ciphers-wine), so that a
# test run in build/win32 is not disturbed. Prints "win32 ..." figures.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
win=$root/build/win32
own=$root/build/bench-ciphers-wine
cd "$root"
[ -f "$win/build.ninja" ] || cmake --preset win32 >/dev/null
cmake --build "$win" --target bench_ciphers_win32 >"$own.build.log" 2>&1 || { cat "$own.build.log" >&2; exit 1; }
mkdir -p "$own"
scripts/wine-fixture.sh start "$own" >/dev/null
trap 'scripts/wine-fixture.sh stop "$own" >/dev/null' EXIT
MORVA_BINARY_DIR=$own scripts/wine-run "$win/tests/crypto/bench_ciphers_win32.exe"
