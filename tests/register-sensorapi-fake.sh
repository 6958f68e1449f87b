#!/usr/bin/env bash
# Registers the scripted Sensor API driver as the Sensor API's manager class (and property store) in a test's own Wine
# prefix, and nowhere else:
#   register-sensorapi-fake.sh PREFIX DLL [32]
# With 32, in the registry's 32-bit view, for a 32-bit DLL.
set -euo pipefail
prefix=$1
dll=$(realpath "$2")
view=()
[ "${3:-64}" = 32 ] && view=(/reg:32)
here=$(dirname "$0")
# The sensor manager; and the property store a program passes settings in (PortableDeviceValues),
# which Wine lacks.
for clsid in '{77A1C827-FCD2-4689-8915-9D613CC5FA3E}' '{0C15D503-D017-47CE-9016-7B3F978721CC}'; do
  key="HKLM\Software\Classes\CLSID\\$clsid\InprocServer32"
  run() { bash "$here/../scripts/wine-run.sh" "$prefix" reg add "$key" "$@" "${view[@]}" /f; }
  run /ve /d "Z:${dll//\//\\}"
  # Any apartment may create it directly: the library's reading thread is in the free-threaded one.
  run /v ThreadingModel /d Both
done
