#!/usr/bin/env bash
# modern_throughput_wine.sh: builds the win32 tree's benchmark of the AEAD
# ciphers, X25519 and Ed25519 and runs it under Wine in a prefix of its own
# (build/bench-modern-wine). Prints "win32 ..." figures.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
win=$root/build/win32
own=$root/build/bench-modern-wine
cd "$root"
[ -f "$win/build.ninja" ] || cmake --preset win32 >/dev/null
cmake --build "$win" --target bench_modern_win32 >"$own.build.log" 2>&1 || { cat "$own.build.log" >&2; exit 1; }
mkdir -p "$own"
scripts/wine-fixture.sh start "$own" >/dev/null
trap 'scripts/wine-fixture.sh stop "$own" >/dev/null' EXIT
MORVA_BINARY_DIR=$own scripts/wine-run "$win/tests/crypto/bench_modern_win32.exe"
