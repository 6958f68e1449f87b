#!/usr/bin/env bash
# Prints the figures of the 64-bit Windows program under Wine (build-win64, made by `make windows`)
# beside the Linux program's (build, made by `make`) and, when the emulation route is set up
# (scripts/install-deps.sh --emulation), the 32-bit program's under emulation (build-win32), measured
# in the same run on one virtual display.
#   bench-windows.sh [WIN64_BUILD [LINUX_BUILD [WIN32_BUILD]]]
set -euo pipefail
cd "$(dirname "$0")/.."
win64=${1:-build-win64}
linux=${2:-build}
win32=${3:-build-win32}
if [ ! -e "$win64/kestrane.exe" ] || [ ! -e "$win64/fixtures/ticklog/Sensor.dll" ]; then
  echo "bench-windows: $win64 is not built: run make windows first" >&2
  exit 1
fi
python3 bench/windows_figures.py "$win64" "$linux" "$win32"
