#!/usr/bin/env bash
# Runs a command on a display of its own: starts Xvfb (a virtual X server), runs the command with
# DISPLAY set to it, stops the server. Exits 77 (CTest's skip) with a message when Xvfb is missing.
set -uo pipefail
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "SKIPPED: Xvfb is not installed (scripts/setup.sh installs it); the window tests need a display"
  exit 77
fi
displayfd=$(mktemp)
Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp >"$displayfd" 2>/dev/null &
server=$!
for _ in $(seq 100); do
  [ -s "$displayfd" ] && break
  sleep 0.05
done
display=$(head -n1 "$displayfd")
rm -f "$displayfd"
if [ -z "$display" ]; then
  echo "Xvfb did not start"
  kill "$server" 2>/dev/null
  exit 1
fi
DISPLAY=":$display" "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $status
