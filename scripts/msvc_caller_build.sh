#!/usr/bin/env bash
# Builds library/dll/msvc_caller.cpp for Microsoft's C++ ABI (clang, target i686-pc-windows-msvc)
# and links it with lld-link against an import library made from the export table of the
# VX4810DLL.dll in OUTDIR (scripts/dll_build.sh), so the link fails on any name that ABI gives
# the header's declarations and the DLL does not export. Then checks that the program imports
# exactly the names of library/dll/exports.txt. Needs clang, lld and llvm (llvm-dlltool).
# Usage: msvc_caller_build.sh OUTDIR (writes msvc_caller.exe there).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: msvc_caller_build.sh OUTDIR}
objdump=${VX_MINGW32_OBJDUMP:-i686-w64-mingw32-objdump}
work="$out/msvc"
mkdir -p "$work"

# Import libraries: VX4810DLL from its export table (variables, "@@3", as data), KERNEL32 for
# the three functions the program calls.
{
  echo "LIBRARY VX4810DLL.dll"
  echo "EXPORTS"
  "$objdump" -p "$out/VX4810DLL.dll" |
    awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && NF == 0 { on = 0 }
      on { print "  " $NF ($NF ~ /@@3/ ? " DATA" : "") }'
} >"$work/VX4810DLL.def"
printf 'LIBRARY KERNEL32.dll\nEXPORTS\n  ExitProcess@4\n  GetStdHandle@4\n  WriteFile@20\n' \
  >"$work/kernel32.def"
llvm-dlltool -m i386 -d "$work/VX4810DLL.def" -l "$work/VX4810DLL.lib"
llvm-dlltool -k -m i386 -d "$work/kernel32.def" -l "$work/kernel32.lib"

clang++ --target=i686-pc-windows-msvc -std=c++20 -O1 -fno-exceptions -fno-stack-protector \
  -Wall -Wextra -Werror -nostdinc -isystem "$(clang++ -print-resource-dir)/include" \
  -isystem "$root/library/dll/msvc_sdk" -I"$root/library/include" \
  -c "$root/library/dll/msvc_caller.cpp" -o "$work/msvc_caller.obj"
lld-link /nologo /subsystem:console /entry:Start /nodefaultlib /machine:x86 \
  /out:"$out/msvc_caller.exe" "$work/msvc_caller.obj" "$work/VX4810DLL.lib" "$work/kernel32.lib"

# What the program imports from the DLL against the table.
"$objdump" -p "$out/msvc_caller.exe" |
  awk '/DLL Name:/ { on = ($3 == "VX4810DLL.dll"); next } on && NF == 0 { on = 0 }
    on && $1 ~ /^[0-9a-f]+$/ && NF == 3 { print $3 }' | LC_ALL=C sort >"$work/imported.txt"
grep -v '^#' "$root/library/dll/exports.txt" | awk 'NF { print $1 }' | LC_ALL=C sort \
  >"$work/expected.txt"
if ! diff -u --label exports.txt --label msvc_caller.exe "$work/expected.txt" "$work/imported.txt"; then
  echo "msvc caller: the names it imports differ from library/dll/exports.txt"
  exit 1
fi
echo "msvc caller: built for Microsoft's C++ ABI, links to all $(wc -l <"$work/imported.txt") exports of exports.txt"
