#!/usr/bin/env bash
# Runs the 32-bit Windows VX4810DLL.dll under Wine: builds it and its load test program with
# MinGW-w64 (scripts/dll_build.sh) and a caller built for Microsoft's C++ ABI
# (scripts/msvc_caller_build.sh), then runs both:
#   - load_test.exe loads the DLL with LoadLibraryA and calls the behaviour-free exports, the
#     class's members and an open of a port that does not exist through GetProcAddress and
#     their decorated names;
#   - msvc_caller.exe, linked against the DLL's import library, calls every export.
# Headless: no display, Wine's debug output off, a fresh Wine prefix in a temporary directory.
# Installs what it needs on Debian 12 first: the i386 architecture, wine and wine32 (32-bit
# programs), the MinGW-w64 i686 compiler, clang, lld and llvm. Not part of the test command (the
# install is heavy). Exits with 1 when a program reports a mismatch.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
packages=(wine wine32:i386 g++-mingw-w64-i686 clang lld llvm)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "wine check: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo_cmd dpkg --add-architecture i386
  fi
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends \
    "${missing[@]}"
fi

out=$(mktemp -d)
export WINEPREFIX="$out/prefix" WINEDEBUG=-all WINEARCH=win32
# No Mono or Gecko installer while the prefix is created; no display at all.
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
cleanup() {
  [ -d "$WINEPREFIX" ] && "$wineserver" -k 2>/dev/null || true
  rm -rf "$out"
}
trap cleanup EXIT

"$root/scripts/dll_build.sh" "$out"
"$root/scripts/msvc_caller_build.sh" "$out"
echo "wine check: $(wine --version), prefix $WINEPREFIX"
cd "$out"
status=0
for program in load_test.exe msvc_caller.exe; do
  echo "== $program"
  wine "$program" || status=1
done
"$wineserver" -w 2>/dev/null || true
exit "$status"
