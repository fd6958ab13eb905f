#!/usr/bin/env bash
# sntrup761_win32.sh: the sntrup761 benchmark built for Win32 and run under
# Wine (32-bit code, as the product runs), in a prefix of its own
# (build/bench-sntrup761) so that a test run in build/win32 is not disturbed.
# Its figures carry "win32" in front of their names.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
win=$root/build/win32
own=$root/build/bench-sntrup761
cd "$root"
[ -f "$win/build.ninja" ] || cmake --preset win32 >/dev/null
cmake --build "$win" --target bench_sntrup761 >"$own.build.log" 2>&1 || { cat "$own.build.log" >&2; exit 1; }
mkdir -p "$own"
scripts/wine-fixture.sh start "$own" >/dev/null
trap 'scripts/wine-fixture.sh stop "$own" >/dev/null' EXIT
MORVA_BINARY_DIR=$own scripts/wine-run "$win/tests/crypto/bench_sntrup761.exe"
