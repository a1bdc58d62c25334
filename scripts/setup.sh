#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the project.
# tshark reads the USB captures that vxhost writes (the capture tests decode them with it).
# libcli11-dev parses vxhost's command line; g++-mingw-w64-x86-64 compiles the portable terminal core
# against the real Windows headers (scripts/cross_check.sh); g++-mingw-w64-i686 builds the 32-bit
# Windows VX4810DLL.dll (scripts/dll_check.sh). nlohmann-json3-dev reads and writes the bench state
# (vxhost --state) and the production log. libasio-dev carries vxhost serve's networking;
# python3-serial is the RFC 2217 client its tests drive it with. libwxgtk3.2-dev builds Tagsmith's
# windows; xvfb (with xauth) gives its window tests a display of their own, x11-utils (xwininfo)
# finds the program's window.
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev clang-format tshark
  libcli11-dev g++-mingw-w64-x86-64 g++-mingw-w64-i686 nlohmann-json3-dev libasio-dev
  python3-serial libwxgtk3.2-dev xvfb xauth x11-utils)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  # wireshark-common asks whether non-superusers may capture; answer no without asking.
  echo "wireshark-common wireshark-common/install-setuid boolean false" |
    $sudo_cmd debconf-set-selections
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q "${missing[@]}"
fi
