#!/usr/bin/env bash
# Sets up, builds, and runs every test through CTest: first a plain debug build, then the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer. Ends with CTest's summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VX_JOBS:-$(nproc)}
"$root/scripts/setup.sh"

echo "== format check"
files=$(cd "$root" && git ls-files '*.cpp' '*.h')
if [ -n "$files" ]; then
  (cd "$root" && clang-format --dry-run --Werror $files)
fi

echo "== debug build and tests"
"$root/scripts/build.sh" build Debug -DVX_BENCH=ON
ctest --test-dir "$root/build" -j "$jobs" --output-on-failure

echo "== sanitizer build and tests (address, undefined)"
"$root/scripts/build.sh" build-asan Debug -DVX_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure
