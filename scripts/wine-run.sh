#!/usr/bin/env bash
# Runs a program of a Windows build under wine64 in a Wine prefix of its own:
#   wine-run.sh PREFIX [PROGRAM [ARGUMENTS...]]
# A 32-bit program runs in the same 64-bit prefix: Wine hands it to its 32-bit loader, which runs here
# under qemu-user (scripts/install-emulation.sh sets that route up).
# The first run boots the prefix (about 12 s), once, however many runs start together. Without a
# program it boots the prefix and starts Wine's server and services, so that the programs that follow
# start at once. A program that crashes ends with its exit code instead of waiting behind Wine's crash
# dialog.
set -euo pipefail
prefix=$1
shift

# Nothing inherited beyond the standard three: the Wine server outlives this program, and a test runner
# waits for every holder of what it passed down (CTest passes its log and pipes) before it goes on.
for fd in /proc/$$/fd/*; do
  fd=${fd##*/}
  if [ "$fd" -gt 2 ]; then
    eval "exec $fd>&-"
  fi
done

wine64=$(command -v wine64 || true)
[ -n "$wine64" ] || wine64=/usr/lib/wine/wine64
if [ ! -x "$wine64" ]; then
  echo "wine-run: wine64 is not installed (scripts/install-deps.sh installs it)" >&2
  exit 127
fi

export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No crash dialog, no offer to install Mono or Gecko.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
export WINEARCH=win64
# Emulated 32-bit processes get the library that gives their fault signals the trap number Wine reads;
# qemu sets it for them alone.
trapno=/usr/local/lib/kestrane-emulation/trapno.so
if [ -e "$trapno" ]; then
  export QEMU_SET_ENV=LD_PRELOAD=$trapno
fi

mkdir -p "$(dirname "$prefix")"
if [ ! -e "$prefix/.kestrane-booted" ]; then
  (
    flock 9
    if [ ! -e "$prefix/.kestrane-booted" ]; then
      "$wine64" wineboot --init >/dev/null 2>&1 || true
      touch "$prefix/.kestrane-booted"
    fi
  ) 9>"$prefix.lock"
fi

# Keep the prefix's server up between programs: starting it again costs seconds. It ends a minute after
# the last program; when one is up already (test-windows.sh keeps one for the whole run), this start
# gives way to it.
"$(dirname "$wine64")/wineserver" -p60 </dev/null >/dev/null 2>&1 || true

if [ $# -eq 0 ]; then
  exec "$wine64" cmd /c exit </dev/null >/dev/null 2>&1
fi

# The Wine server keeps its own copy of each standard handle of a program, and services it starts
# inherit them; both outlive the program. A pipe handed down would stay open after the program ended,
# and whoever reads it (CTest listing a test program, a test capturing output) would wait for the
# server to end: a minute at least. So a pipe (or socket) never reaches Wine: output goes to a file of ours and
# is passed on when the program has ended. Files and terminals go to Wine as they are.
relay=()
for fd in 1 2; do
  if [ -p "/proc/$$/fd/$fd" ] || [ -S "/proc/$$/fd/$fd" ]; then
    relay+=("$fd")
  fi
done
if ((${#relay[@]} == 0)); then
  exec "$wine64" "$@"
fi
spool=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -rf "$spool"' EXIT
redirect=()
for fd in "${relay[@]}"; do
  redirect+=("$fd>\"\$spool/$fd\"")
done
set +e
eval '"$wine64" "$@" '"${redirect[*]}"' &'
program=$!
# A runner that gives up on the program (a test's time limit) ends it through us.
trap 'kill -TERM "$program" 2>/dev/null' TERM INT HUP
while :; do
  wait "$program"
  status=$?
  kill -0 "$program" 2>/dev/null || break
done
for fd in "${relay[@]}"; do
  cat "$spool/$fd" >&"$fd"
done
exit "$status"
