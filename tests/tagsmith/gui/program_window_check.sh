#!/usr/bin/env bash
# Starts the real program (the path in $1) on the current display and checks that a window
# captioned "Celvano Tagsmith" appears within 30 s; then ends the program.
set -uo pipefail
"$1" &
program=$!
found=1
for _ in $(seq 300); do
  if xwininfo -name "Celvano Tagsmith" >/dev/null 2>&1; then
    found=0
    break
  fi
  if ! kill -0 "$program" 2>/dev/null; then
    echo "the program ended before showing its window"
    break
  fi
  sleep 0.1
done
[ $found -eq 0 ] && xwininfo -name "Celvano Tagsmith" | grep -E 'Window id|Width|Height'
kill "$program" 2>/dev/null
wait "$program" 2>/dev/null
[ $found -eq 0 ] || echo "no window captioned \"Celvano Tagsmith\" appeared"
exit $found
