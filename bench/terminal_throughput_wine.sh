#!/usr/bin/env bash
# terminal_throughput_wine.sh [native-figures-file]: builds the win32 tree's
# terminal benchmark (bench/bench_terminal.cpp without libvterm) and runs it
# under Wine in a prefix of its own (build/bench-terminal-wine). Prints its
# figures prefixed "win32"; given the native benchmark's output, each figure
# is printed with the native one of the same name and the ratio win32/native.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
win=$root/build/win32
own=$root/build/bench-terminal-wine
native=${1:-}
cd "$root"
[ -f "$win/build.ninja" ] || cmake --preset win32 >/dev/null
cmake --build "$win" --target bench_terminal_win32 >"$own.build.log" 2>&1 || { cat "$own.build.log" >&2; exit 1; }
mkdir -p "$own"
scripts/wine-fixture.sh start "$own" >/dev/null
trap 'scripts/wine-fixture.sh stop "$own" >/dev/null' EXIT
MORVA_BINARY_DIR=$own scripts/wine-run "$win/bench_terminal_win32.exe" | tr -d '\r' |
  awk -v native="$native" '
    BEGIN {
      if (native != "") while ((getline line < native) > 0) {
        i = index(line, ": "); if (i == 0) continue
        split(substr(line, i + 2), v, " "); ref[substr(line, 1, i - 1)] = v[1]; unit[substr(line, 1, i - 1)] = v[2]
      }
    }
    {
      i = index($0, ": ")
      if (i == 0) { print "win32 " $0; fflush(); next }
      name = substr($0, 1, i - 1); split(substr($0, i + 2), v, " ")
      if (name in ref && ref[name] + 0 > 0)
        printf "win32 %s (native: %s %s, ratio %.2f)\n", $0, ref[name], unit[name], v[1] / ref[name]
      else
        print "win32 " $0
      fflush()
    }'
