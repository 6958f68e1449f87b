#!/usr/bin/env bash
# Runs the tests of a Windows build (made by `make windows`) under wine64, in the build folder's own
# Wine prefix:
#   test-windows.sh [64|32] [CTEST ARGUMENTS...]
# 64 (the default): build-win64, natively. 32: build-win32, the real target, whose programs run under
# Wine's 32-bit loader emulated by qemu-user: scripts/install-deps.sh --emulation sets that route up.
set -euo pipefail
cd "$(dirname "$0")/.."
bits=64
case ${1:-} in
  32 | 64) bits=$1; shift ;;
esac
build=build-win$bits
if [ ! -e "$build/CTestTestfile.cmake" ]; then
  echo "test-windows: $build is not built: run make windows first" >&2
  exit 1
fi
if [ "$bits" = 32 ] && ! grep -qsx enabled /proc/sys/fs/binfmt_misc/qemu-i386; then
  echo "test-windows: 32-bit programs cannot run here yet: run scripts/install-deps.sh --emulation (as root)" >&2
  exit 1
fi
# Windows need a display. Without one, the prefix's desktop and every test share an Xvfb that lasts
# the whole run (a display that went away under Wine's desktop process would take it along).
if [ -z "${DISPLAY:-}" ]; then
  exec bash scripts/with-display.sh bash scripts/test-windows.sh "$bits" "$@"
fi
# The prefixes the test programs run in (the end-to-end tests start theirs on a display of their own):
# each one's Wine server and services start once, before CTest lists and runs the programs, and stay
# for the whole run, so no listing or test waits for them; they end with the run, whichever way it ends.
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(dirname "$wine64")/wineserver
prefixes=("$PWD/$build/wineprefix" "$PWD/$build/wineprefix-sensorapi")
stop_servers() {
  for prefix in "${prefixes[@]}"; do
    WINEPREFIX=$prefix "$wineserver" -k </dev/null >/dev/null 2>&1 || true
  done
}
trap stop_servers EXIT
start_prefix() {
  local prefix=$1
  # A server left from an earlier run would end a minute after its last program: this run's stays.
  WINEPREFIX=$prefix "$wineserver" -k </dev/null >/dev/null 2>&1 || true
  WINEPREFIX=$prefix "$wineserver" -w </dev/null >/dev/null 2>&1 || true
  mkdir -p "$prefix"
  WINEPREFIX=$prefix "$wineserver" -p </dev/null >/dev/null 2>&1 &&
    bash scripts/wine-run.sh "$prefix"
}
# Side by side: a first boot of a prefix spends most of its time waiting.
booting=()
for prefix in "${prefixes[@]}"; do
  start_prefix "$prefix" &
  booting+=($!)
done
for pid in "${booting[@]}"; do
  wait "$pid"
done
start=$(date +%s)
status=0
(cd "$build" && ctest --output-on-failure -j "$(nproc)" "$@") || status=$?
echo "test-windows: the $bits-bit tests took $(($(date +%s) - start)) s"
exit "$status"
