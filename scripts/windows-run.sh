#!/usr/bin/env bash
# Starts the 64-bit Windows program, build-win64/kestrane.exe (made by `make windows`), under Wine.
# Wine has no Windows Sensor API, so the default Sensor.dll would keep the window still: the program
# runs beside the scripted test library instead, which tilts the "computer" slowly one way and back,
# then the other axis, and then rests.
#  - With a display: on it.
#  - With no display: on a virtual display; screenshots go to a folder named at the end.
# It uses a Wine prefix of its own (build-win64/wineprefix-run), whose desktop lives on one display,
# and ends that prefix's Wine processes when the program ends.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/build-win64
if [ ! -e "$build/kestrane.exe" ]; then
  echo "windows-run: $build/kestrane.exe is not built: run make windows first" >&2
  exit 1
fi
prefix=$build/wineprefix-run
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# The scripted library must be called Sensor.dll beside the program, so the demo gets its own folder.
demo=$build/demo
mkdir -p "$demo"
cp -f "$build/kestrane.exe" "$demo/kestrane.exe"
cp -f "$build/fixtures/scripted/Sensor.dll" "$demo/Sensor.dll"
# One step a line: ticks of 50 ms, result, first and second axis (from the calibration's 0, 0). A
# change of 1000 (1 g is about 1000 milli-g) moves the window 63 pixels.
steps=("0 0" "1000 0" "2000 1000" "3000 3000" "1000 4000" "0 2000" "0 0")
{
  echo "1 1 0 0"
  echo "1 1 0 0"
  for step in "${steps[@]}"; do echo "40 1 $step"; done
} >"$demo/Sensor.script"

stop_wine() {
  WINEPREFIX=$prefix "$wineserver" -k >/dev/null 2>&1 || true
}

display_works() {
  [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1
}

if display_works; then
  stop_wine
  echo "Kestrane for Windows under Wine, tilted by the scripted sensor library (the first start prepares a Wine prefix)."
  bash scripts/wine-run.sh "$prefix" "$demo/kestrane.exe" || true
  stop_wine
  exit 0
fi

shots=$build/screenshots
echo "No display: running Kestrane for Windows under Wine on a virtual display, tilted by the scripted sensor library."
rm -rf "$shots"
mkdir -p "$shots"
exec 3>"$shots/.display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$shots/.display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$shots/.display")
rm -f "$shots/.display"
openbox >/dev/null 2>&1 &
openbox=$!
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  stop_wine
  kill "$openbox" "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
stop_wine
# Boots the prefix the first time, before the program starts: the sensor script's clock runs from then.
bash scripts/wine-run.sh "$prefix"
bash scripts/wine-run.sh "$prefix" "$demo/kestrane.exe" >/dev/null 2>&1 &
app=$!
for _ in $(seq 300); do xdotool search --onlyvisible --name '^Kestrane$' >/dev/null 2>&1 && break; sleep 0.1; done
window=$(xdotool search --onlyvisible --name '^Kestrane$' | head -1)
xdotool windowactivate --sync "$window" type --delay 30 "Kestrane for Windows: the window follows the sensor."
for i in $(seq 0 $((${#steps[@]} - 1))); do
  import -window root "$shots/$(printf '%02d' "$i").png"
  sleep 2
done
# Quit through the menu, as a person would.
xdotool windowactivate --sync "$window" key alt+f
sleep 0.5
xdotool key q
wait "$app" || true
app=
echo "Screenshots: $shots"
