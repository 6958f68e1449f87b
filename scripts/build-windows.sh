#!/usr/bin/env bash
# Cross-builds Kestrane for Windows with Debian's MinGW-w64 compilers: build-win32/ (32-bit, the
# system's real target) and build-win64/ (64-bit, whose tests run here under wine64). Each folder gets
# the program's default Sensor.dll at its top, its imports and exports checked, and a zip of what a
# user needs: build-winNN/kestrane-winNN.zip.
#   build-windows.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}

for bits in 32 64; do
  case $bits in
    32) target=i686-w64-mingw32 ;;
    64) target=x86_64-w64-mingw32 ;;
  esac
  build=build-win$bits
  # The toolchain is chosen once, when the folder is first configured.
  toolchain=()
  [ -e "$build/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="cmake/Toolchain-$target.cmake")
  # Optimised as the Linux build, without its debugging information: nothing here reads it, and it made
  # every source a half slower to compile (a test source: 32 s against 22 s) and every statically linked
  # program several times its size.
  cmake -S . -B "$build" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
  cmake --build "$build" -j "$jobs"
  bash scripts/check-windows-binaries.sh "$build" "$target"

  # The program's folder as a user gets it: the program, its default Sensor.dll and the console command
  # that lists what that library reads.
  zipfile=$build/kestrane-win$bits.zip
  rm -f "$zipfile"
  shipped=(kestrane.exe Sensor.dll kestrane-sensors.exe)
  (cd "$build" && zip -q -X "kestrane-win$bits.zip" "${shipped[@]}")
  echo "windows: $build holds ${shipped[*]}; zipped in $zipfile"
done
