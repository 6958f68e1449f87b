#!/usr/bin/env bash
# Prints the figures of the 64-bit Windows program under Wine (build-win64, made by `make windows`)
# beside the Linux program's (build, made by `make`), measured in the same run on one virtual display.
#   bench-windows.sh [WIN64_BUILD [LINUX_BUILD]]
set -euo pipefail
cd "$(dirname "$0")/.."
win64=${1:-build-win64}
linux=${2:-build}
if [ ! -e "$win64/kestrane.exe" ] || [ ! -e "$win64/fixtures/ticklog/Sensor.dll" ]; then
  echo "bench-windows: $win64 is not built: run make windows first" >&2
  exit 1
fi
python3 bench/windows_figures.py "$win64" "$linux"
