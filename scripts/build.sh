#!/usr/bin/env bash
# Configures and builds one tree: build.sh <dir> <build type> [extra cmake options...]
# VX_TARGETS limits the build to the named targets; VX_JOBS sets the parallel jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
type=$2
shift 2
cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
# shellcheck disable=SC2086
ninja -C "$root/$dir" -j "${VX_JOBS:-$(nproc)}" ${VX_TARGETS:-}
