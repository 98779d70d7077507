#!/usr/bin/env bash
# Sets up, builds and runs every test. With --sanitize the tests are built and run a second time with
# AddressSanitizer and UndefinedBehaviorSanitizer (in build-asan).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${QF_JOBS:-$(nproc)}"

"$here/scripts/setup.sh" build
ctest --test-dir "$here/build" --output-on-failure -j "$jobs"

if [ "${1:-}" = "--sanitize" ]; then
  "$here/scripts/setup.sh" build-asan -DQF_SANITIZE=ON -DQF_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$here/build-asan" --output-on-failure -j "$jobs"
fi
