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
# Boot the prefix and start Wine's services before the tests start, so that neither counts against a
# test's time or the time CTest gives a program to list its tests.
bash scripts/wine-run.sh "$PWD/$build/wineprefix"
cd "$build"
ctest --output-on-failure -j "$(nproc)"
