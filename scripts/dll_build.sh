#!/usr/bin/env bash
# Builds the 32-bit Windows VX4810DLL.dll with MinGW-w64 from the library's sources
# (library/src, with the driver's published control codes of driver/public) against the real
# Windows headers, warnings as errors, its exports under the decorated names of
# library/dll/VX4810DLL.def, and the 32-bit load test program (library/dll/load_test.cpp). Both
# are linked without MinGW runtime DLLs, so that a bare Windows (or Wine) loads them.
# Usage: dll_build.sh OUTDIR (writes VX4810DLL.dll and load_test.exe there).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: dll_build.sh OUTDIR}
cxx=${VX_MINGW32_CXX:-i686-w64-mingw32-g++}
flags=(-std=c++20 -O2 -Wall -Wextra -Werror -I"$root/library/include"
  -I"$root/driver/public/include")
mkdir -p "$out/obj"
objects=()
for source in "$root"/library/src/*.cpp "$root"/library/dll/constructor_entries.cpp; do
  object="$out/obj/$(basename "$source" .cpp).o"
  "$cxx" "${flags[@]}" -c "$source" -o "$object"
  objects+=("$object")
done
"$cxx" -shared -static-libgcc -static-libstdc++ -o "$out/VX4810DLL.dll" "${objects[@]}" \
  "$root/library/dll/VX4810DLL.def"
"$cxx" "${flags[@]}" -static -o "$out/load_test.exe" "$root/library/dll/load_test.cpp"
