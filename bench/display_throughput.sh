#!/usr/bin/env bash
# display_throughput.sh [MB [ROUNDS]]
# Streams a corpus of text and colour lines from a raw server to morva.exe
# under Wine until its window shows the last line, and prints MB/s. Builds
# the win32 tree's morva.exe and the benchmark program, and runs them in a
# Wine prefix and Xvfb display of their own (build/bench-display), so a test
# run in build/win32 is not disturbed.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
win=$root/build/win32
own=$root/build/bench-display
cd "$root"
[ -f "$win/build.ninja" ] || cmake --preset win32 >/dev/null
cmake --build "$win" --target morva bench_display >"$own.build.log" 2>&1 || { cat "$own.build.log" >&2; exit 1; }
mkdir -p "$own"
scripts/wine-fixture.sh start "$own"
trap 'scripts/wine-fixture.sh stop "$own"' EXIT
MORVA_BINARY_DIR=$own scripts/wine-run "$win/tests/frontend/bench_display.exe" "${1:-20}" "${2:-3}"
