#!/usr/bin/env bash
# The main job: set up, build, and run vxhost on the default simulated machine.
# Arguments are passed to vxhost (see `scripts/run.sh --help`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
VX_TARGETS=vxhost "$root/scripts/build.sh" build-release Release -DVX_BENCH=OFF >/dev/null
exec "$root/build-release/tools/vxhost/vxhost" "$@"
