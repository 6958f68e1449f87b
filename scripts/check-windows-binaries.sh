#!/usr/bin/env bash
# Checks the programs and libraries of a Windows build folder:
#  - the program, kestrane.exe, its default Sensor.dll and kestrane-sensors.exe are there, side by side,
#    the last a console program;
#  - none imports a MinGW runtime DLL (libstdc++, libgcc, winpthread): the runtime is linked statically;
#  - every Sensor.dll that has the entry point exports it undecorated, as ShockproofGetAccelerometerData,
#    and no library exports a decorated (stdcall "@N") name.
#   check-windows-binaries.sh BUILD_FOLDER TARGET   (TARGET: i686-w64-mingw32 or x86_64-w64-mingw32)
set -euo pipefail
build=$1
objdump=$2-objdump

status=0
fail() {
  echo "check-windows-binaries: $*" >&2
  status=1
}

mapfile -t binaries < <(find "$build" \( -name '*.exe' -o -name '*.dll' \) -not -path '*/CMakeFiles/*' -not -path '*/wineprefix*' | sort)
[ ${#binaries[@]} -gt 0 ] || fail "no programs or libraries in $build"
for binary in "${binaries[@]}"; do
  headers=$("$objdump" -p "$binary")
  runtime=$(grep -io 'DLL Name: lib\(stdc++\|gcc_s\|winpthread\)[^ ]*' <<<"$headers" || true)
  [ -z "$runtime" ] || fail "$binary imports the MinGW runtime: $runtime"
  if [[ $(basename "$binary") == Sensor.dll ]]; then
    exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | sed -n 's/^\s*\[ *[0-9]*\] //p')
    if grep -q '@' <<<"$exports"; then
      fail "$binary exports decorated names: $(grep '@' <<<"$exports" | tr '\n' ' ')"
    fi
    if grep -q 'ShockproofGetAccelerometerData' <<<"$exports" &&
       ! grep -qx 'ShockproofGetAccelerometerData' <<<"$exports"; then
      fail "$binary does not export ShockproofGetAccelerometerData under that name"
    fi
  fi
done
[ -e "$build/kestrane.exe" ] || fail "$build has no kestrane.exe"
if [ ! -e "$build/kestrane-sensors.exe" ]; then
  fail "$build has no kestrane-sensors.exe"
elif ! grep -q '^Subsystem.*Windows CUI' <<<"$("$objdump" -p "$build/kestrane-sensors.exe")"; then
  fail "$build/kestrane-sensors.exe is not a console program"
fi
if [ ! -e "$build/Sensor.dll" ]; then
  fail "$build has no default Sensor.dll"
elif ! grep -q '\] ShockproofGetAccelerometerData$' <<<"$("$objdump" -p "$build/Sensor.dll")"; then
  fail "$build/Sensor.dll does not export ShockproofGetAccelerometerData"
else
  # The shipped library exports its entry point and nothing else: no test entry point.
  exports=$("$objdump" -p "$build/Sensor.dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | tail -n +2 | grep -o '\] .*' | cut -c3-)
  [ "$exports" = ShockproofGetAccelerometerData ] ||
    fail "$build/Sensor.dll exports more than its entry point: $(echo $exports)"
fi
[ $status -eq 0 ] && echo "check-windows-binaries: $build: ${#binaries[@]} programs and libraries, no MinGW runtime imported, sensor entry points undecorated"
exit $status
