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

echo "== portable terminal core against the real Windows headers (MinGW-w64)"
"$root/scripts/cross_check.sh"

echo "== the 32-bit Windows VX4810DLL.dll and its export table (MinGW-w64)"
"$root/scripts/dll_check.sh"

echo "== debug build and tests (the window tests start their own Xvfb display)"
"$root/scripts/build.sh" build Debug -DVX_BENCH=ON
ctest --test-dir "$root/build" -j "$jobs" --output-on-failure

echo "== thread sanitizer over the machine's own tests (the baton between host threads)"
VX_TARGETS=machine_tests "$root/scripts/build.sh" build-tsan Debug -DVX_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
TSAN_OPTIONS=halt_on_error=1 "$root/build-tsan/tests/machine/machine_tests" --gtest_brief=1

echo "== sanitizer build and tests (address, undefined)"
"$root/scripts/build.sh" build-asan Debug -DVX_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure
