#!/usr/bin/env bash
# Builds the libFuzzer targets (CMake preset "fuzz": clang with
# -fsanitize=fuzzer,address,undefined) and runs each for a while.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 60); TARGETs default to every fuzz target.
# Each target grows a working corpus in build/fuzz/corpus/<target>/ (seeded
# from tests/fuzz/corpus/<target>/) and leaves any crash, leak or timeout in
# build/fuzz/artifacts/<target>/. The exit status is non-zero when a target
# found something. FUZZ_JOBS=N runs N fuzzing processes per target (their
# logs go to build/fuzz/logs/<target>/).
set -euo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
case "$seconds" in
  ''|*[!0-9]*) echo "fuzz.sh: SECONDS must be a number, got '$seconds'" >&2; exit 2 ;;
esac

cmake --preset fuzz >/dev/null
cmake --build build/fuzz --target morva_fuzz_all -j "$(nproc)"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(grep -v '^$' build/fuzz/fuzz-targets.txt)
fi

failed=()
for t in "${targets[@]}"; do
  exe=$root/build/fuzz/fuzz/$t
  if [ ! -x "$exe" ]; then
    echo "fuzz.sh: no fuzz target named $t (see build/fuzz/fuzz-targets.txt)" >&2
    exit 2
  fi
  work=$root/build/fuzz/corpus/$t
  artifacts=$root/build/fuzz/artifacts/$t
  logs=$root/build/fuzz/logs/$t
  mkdir -p "$work" "$artifacts" "$logs"
  echo "== $t for ${seconds}s"
  jobs=${FUZZ_JOBS:-1}
  extra=()
  [ "$jobs" -gt 1 ] && extra=(-jobs="$jobs" -workers="$jobs")
  # Parallel jobs write fuzz-N.log into the working directory.
  if ! (cd "$logs" && "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "${extra[@]}" \
      "$work" "$root/tests/fuzz/corpus/$t"); then
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: findings in: ${failed[*]} (see build/fuzz/artifacts/)" >&2
  exit 1
fi
echo "fuzz.sh: no findings"
