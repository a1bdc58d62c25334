#!/usr/bin/env bash
# Builds the 32-bit Windows VX4810DLL.dll (scripts/dll_build.sh) and checks its tables with the
# MinGW-w64 tools:
#   - the export table holds exactly the decorated names of library/dll/exports.txt (none
#     missing, none extra);
#   - the exported header lists the same names beside its declarations;
#   - the DLL imports only from system DLLs every Windows has (no MinGW runtime DLLs).
# Usage: dll_check.sh [OUTDIR] (a temporary directory by default, removed at the end).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
objdump=${VX_MINGW32_OBJDUMP:-i686-w64-mingw32-objdump}
table="$root/library/dll/exports.txt"
header="$root/library/include/vx4810dll/vx4810dll.h"
if [ $# -gt 0 ]; then
  out=$1
else
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi
"$root/scripts/dll_build.sh" "$out"
dll="$out/VX4810DLL.dll"
"$objdump" -p "$dll" >"$out/tables.txt"

# The table's names: the first field of every line that is not a comment.
grep -v '^#' "$table" | awk 'NF { print $1 }' | LC_ALL=C sort >"$out/expected.txt"
# The export table's names: the lines of objdump's "[Ordinal/Name Pointer] Table".
awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && NF == 0 { on = 0 }
  on { print $NF }' "$out/tables.txt" | LC_ALL=C sort >"$out/exported.txt"
# The header's names: every word that starts with "?" in its comments.
grep -o '^//.*' "$header" | grep -o '?[^[:space:]]*' | LC_ALL=C sort >"$out/header.txt"

status=0
compare() { # what, file expected, file found
  if ! diff -u --label "$2" --label "$3" "$out/$2" "$out/$3"; then
    echo "dll check: $1 differ from library/dll/exports.txt (- missing, + extra)"
    status=1
  fi
}
if [ ! -s "$out/expected.txt" ]; then
  echo "dll check: library/dll/exports.txt lists no export"
  status=1
fi
compare "the DLL's exports" expected.txt exported.txt
compare "the names in vx4810dll.h" expected.txt header.txt

allowed="KERNEL32.dll USER32.dll msvcrt.dll"
for imported in $(awk '/DLL Name:/ { print $3 }' "$out/tables.txt"); do
  if [[ " $allowed " != *" $imported "* ]]; then
    echo "dll check: VX4810DLL.dll imports from $imported (allowed: $allowed)"
    status=1
  fi
done
[ "$status" -eq 0 ] &&
  echo "dll check: VX4810DLL.dll exports the $(wc -l <"$out/expected.txt") decorated names of exports.txt, imports only from $(awk '/DLL Name:/ { printf "%s ", $3 }' "$out/tables.txt")"
exit "$status"
