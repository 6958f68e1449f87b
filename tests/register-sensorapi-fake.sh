#!/usr/bin/env bash
# Registers the scripted Sensor API driver as the Sensor API's manager class in a test's own Wine
# prefix, and nowhere else:
#   register-sensorapi-fake.sh PREFIX DLL [32]
# With 32, in the registry's 32-bit view, for a 32-bit DLL.
set -euo pipefail
prefix=$1
dll=$(realpath "$2")
view=()
[ "${3:-64}" = 32 ] && view=(/reg:32)
here=$(dirname "$0")
key='HKLM\Software\Classes\CLSID\{77A1C827-FCD2-4689-8915-9D613CC5FA3E}\InprocServer32'
run() { bash "$here/../scripts/wine-run.sh" "$prefix" reg add "$key" "$@" "${view[@]}" /f; }
run /ve /d "Z:${dll//\//\\}"
# Any apartment may create it directly: the library's reading thread is in the free-threaded one.
run /v ThreadingModel /d Both
