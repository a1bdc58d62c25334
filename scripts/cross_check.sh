#!/usr/bin/env bash
# Compiles the portable terminal core (tools/vxhost/term: <windows.h> and standard C++ only)
# with the MinGW-w64 cross compiler against the real Windows headers, warnings as errors, so
# that it stays a plain Win32 program. Objects only: nothing is linked or run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cxx=${VX_MINGW_CXX:-x86_64-w64-mingw32-g++}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for source in "$root"/tools/vxhost/term/*.cpp; do
  "$cxx" -std=c++20 -Wall -Wextra -Werror -c "$source" -o "$out/$(basename "$source" .cpp).o"
done
echo "cross check: $(ls "$out" | wc -l) terminal core files compile for Windows"
