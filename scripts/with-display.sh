#!/usr/bin/env bash
# Runs a command on a display: the current one, or else an Xvfb of its own for as long as it runs.
#   with-display.sh COMMAND [ARGUMENTS...]
set -uo pipefail
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
dir=$(mktemp -d)
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; [ -n "$xvfb" ] && wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
# Xvfb picks a free display itself and writes its number once it takes clients. Servers starting at
# the same moment can still pick the same one, and then one of them exits: start again.
for _ in $(seq 10); do
  : >"$dir/display"
  Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$dir/display" >/dev/null 2>&1 &
  xvfb=$!
  while kill -0 "$xvfb" 2>/dev/null && [ ! -s "$dir/display" ]; do
    sleep 0.05
  done
  [ -s "$dir/display" ] && kill -0 "$xvfb" 2>/dev/null && break
  wait "$xvfb" 2>/dev/null
  xvfb=
done
if [ -z "$xvfb" ]; then
  echo "with-display: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$dir/display")"
"$@"
