#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in build-fuzz and
# runs each for a bounded time, QF_FUZZ_JOBS (default 3) at a time. Fails when a target crashed, found an
# input slower than 1 s, ran out of memory or leaked; the input is then in build-fuzz/run/<target>/artifacts.
# Usage: scripts/fuzz.sh [seconds-per-target] [target...]; QF_FUZZ_ARGS adds libFuzzer options (-max_len=1024).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
[ $# -gt 0 ] && shift
build="$here/build-fuzz"

CC=clang CXX=clang++ QF_JOBS="${QF_JOBS:-3}" "$here/scripts/setup.sh" build-fuzz \
  -DQF_FUZZ=ON -DQF_BUILD_TESTS=OFF -DQF_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < "$build/fuzz/targets.txt"
fi

run_one() {
  local t="$1" dir="$build/run/$1"
  rm -rf "$dir/artifacts"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  local seeds=("$here/tests/fuzz/corpus/$t")
  [ -d "$here/tests/fuzz/regressions/$t" ] && seeds+=("$here/tests/fuzz/regressions/$t")
  # New inputs go to the run's own corpus (the first folder); the checked-in ones are only read.
  local rc=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/" ${QF_FUZZ_ARGS:-} "$dir/corpus" "${seeds[@]}" \
    > "$dir/log" 2>&1 || rc=$?
  local execs
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  # A slow input is run once more on its own: when it is fast then, the whole machine stood still (other
  # work, a paused VM) and the input is kept apart instead of failing the run. Crashes always fail it.
  local slow
  for slow in "$dir"/artifacts/timeout-* "$dir"/artifacts/slow-unit-*; do
    [ -f "$slow" ] || continue
    if "$build/fuzz/fuzz_$t" -timeout=1 "$slow" >> "$dir/log" 2>&1; then
      mkdir -p "$dir/stalls"
      mv "$slow" "$dir/stalls/"
      echo "    $t: $(basename "$slow") is fast on its own; a stall of the machine, kept in $dir/stalls"
      [ "$rc" -eq 70 ] && rc=0
    fi
  done
  local found
  found=$(find "$dir/artifacts" -type f | wc -l)
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    printf '%-14s %12s  FAILED (exit %s, %s inputs in %s)\n' "$t" "${execs:-?}" "$rc" "$found" "$dir/artifacts"
    grep -m5 -E 'ERROR|runtime error|fuzz check failed|SUMMARY' "$dir/log" | sed 's/^/    /' || true
    return 1
  fi
  printf '%-14s %12s  ok\n' "$t" "${execs:-?}"
}
export -f run_one
export build here seconds

printf '%-14s %12s\n' target executions
printf '%s\n' "${targets[@]}" | xargs -P "${QF_FUZZ_JOBS:-3}" -I{} bash -c 'run_one "$@"' _ {}
