#!/usr/bin/env bash
# Runs the tests of the 64-bit Windows build (build-win64, made by `make windows`) under wine64, in the
# build folder's own Wine prefix. The 32-bit build cannot run here: these machines run no 32-bit code.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-win64
if [ ! -e "$build/CTestTestfile.cmake" ]; then
  echo "test-windows: $build is not built: run make windows first" >&2
  exit 1
fi
# Windows need a display. Without one, the prefix's desktop and every test share an Xvfb that lasts
# the whole run (a display that went away under Wine's desktop process would take it along).
if [ -z "${DISPLAY:-}" ]; then
  exec bash scripts/with-display.sh bash scripts/test-windows.sh "$@"
fi
# Boot the prefix and start Wine's services before the tests start, so that neither counts against a
# test's time or the time CTest gives a program to list its tests.
# The Sensor API tests' in-process prefix too (its end-to-end one starts on the tests' own display).
for prefix in wineprefix wineprefix-sensorapi; do
  bash scripts/wine-run.sh "$PWD/$build/$prefix"
done
cd "$build"
ctest --output-on-failure -j "$(nproc)"
