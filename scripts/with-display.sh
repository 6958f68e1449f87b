#!/usr/bin/env bash
# Runs a command on a display: the current one, or else an Xvfb of its own for as long as it runs.
#   with-display.sh COMMAND [ARGUMENTS...]
set -uo pipefail
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
dir=$(mktemp -d)
# Xvfb picks a free display itself and writes its number once it accepts clients.
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$dir/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 200); do
  [ -s "$dir/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "with-display: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$dir/display" ] || { echo "with-display: Xvfb gave no display" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$dir/display")"
"$@"
