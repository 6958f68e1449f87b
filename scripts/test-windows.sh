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
# Boot the prefix and start Wine's services before the tests start, so that neither counts against a
# test's time or the time CTest gives a program to list its tests.
# The Sensor API tests' in-process prefix too (its end-to-end one starts on the tests' own display).
for prefix in wineprefix wineprefix-sensorapi; do
  bash scripts/wine-run.sh "$PWD/$build/$prefix"
done
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
