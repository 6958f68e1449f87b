#!/usr/bin/env bash
# Builds the Debian package from a built build folder and checks it as a new user would meet it:
# lintian (no errors), the desktop entries, the AppStream data; then installs it on this machine with
# apt-get, starts the installed commands on a virtual display (tests/e2e/test_installed.py), and
# purges it again, checking that nothing of it is left behind. Also installs into a scratch prefix
# and uninstalls from there, the way `make install` and `make uninstall` do.
# Needs root (it installs a package); refuses to run where a kestrane package is installed already.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(cd "${1:-build}" && pwd)

fail() {
  echo "check-package: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "must run as root: it installs and removes the package"
status=$(dpkg-query -W -f='${db:Status-Status}' kestrane 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] ||
  fail "a kestrane package is on this machine already ($status); remove it first"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== make install into a scratch prefix, then make uninstall"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
[ "$(readlink -f "$prefix/bin/kestrane")" = "$prefix/lib/kestrane/kestrane" ] ||
  fail "bin/kestrane does not lead to lib/kestrane/kestrane"
for f in lib/kestrane/Sensor.dll lib/kestrane/sensorpad lib/kestrane/demo/kestrane lib/kestrane/demo/Sensor.dll \
         lib/kestrane/kestrane-sensors bin/kestrane-sensors share/man/man1/kestrane-sensors.1.gz \
         bin/kestrane-demo share/applications/kestrane.desktop share/man/man1/kestrane.1.gz \
         share/icons/hicolor/48x48/apps/kestrane.png lib/udev/rules.d/70-kestrane-accelerometer.rules; do
  [ -e "$prefix/$f" ] || fail "make install left out $f"
done
# The demo's program is a file of its own: through a link it would find the default library instead.
[ ! -L "$prefix/lib/kestrane/demo/kestrane" ] || fail "lib/kestrane/demo/kestrane is a symbolic link"
cmake --build "$build" --target uninstall >/dev/null
left=$(find "$prefix" -not -type d)
[ -z "$left" ] || fail "make uninstall left: $left"
[ ! -e "$prefix/lib/kestrane" ] || fail "make uninstall left lib/kestrane"

echo "== the package"
rm -f "$build"/kestrane_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/kestrane_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single kestrane_*.deb"
deb=${debs[0]}
echo "$deb"
dpkg-deb --info "$deb" | sed -n '/^ Package:/,$p'

echo "== lintian"
lintian --fail-on error "$deb"

echo "== desktop entries and AppStream data, as packaged"
tree="$work/tree"
dpkg-deb -x "$deb" "$tree"
desktop-file-validate "$tree"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$tree"/usr/share/metainfo/*.metainfo.xml
appstreamcli validate-tree --no-net "$tree"

echo "== install with apt-get"
apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@"
}
installed=
cleanup() {
  [ -z "$installed" ] || apt_get purge kestrane >/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
apt_get install "$deb" >/dev/null
installed=yes
dpkg -L kestrane >"$work/files"

[ "$(command -v kestrane)" = /usr/bin/kestrane ] || fail "kestrane is not on the PATH as /usr/bin/kestrane"
[ "$(readlink -f /usr/bin/kestrane)" = /usr/lib/kestrane/kestrane ] || fail "/usr/bin/kestrane leads elsewhere"
command -v kestrane-demo >/dev/null || fail "kestrane-demo is not on the PATH"
# Accelerometers' event nodes are the seat user's to read (udev's uaccess tag, before 73-seat-late.rules).
rules=/usr/lib/udev/rules.d/70-kestrane-accelerometer.rules
[ -f "$rules" ] || fail "the package installs no udev rule at $rules"
grep -q '^SUBSYSTEM=="input", KERNEL=="event\*", ENV{ID_INPUT_ACCELEROMETER}=="1", TAG+="uaccess"$' "$rules" ||
  fail "$rules does not give the seat's user accelerometers' event nodes"
# What is installed carries no test seam: the library exports its entry point alone, and neither it nor
# kestrane-sensors holds the fake devices or the setting that would name them.
# (Weak symbols are the C++ library's template instances, which every C++ shared object exports.)
exports=$(nm -D --defined-only /usr/lib/kestrane/Sensor.dll | awk '$2 == "T" || $2 == "D" || $2 == "B" {print $3}')
[ "$exports" = ShockproofGetAccelerometerData ] || fail "the installed Sensor.dll exports more than its entry point: $exports"
! nm -D --defined-only /usr/lib/kestrane/Sensor.dll | grep -qiE 'kestrane[a-z]*(set|fake)|Fake' ||
  fail "the installed Sensor.dll exports a test entry point"
for file in /usr/lib/kestrane/Sensor.dll /usr/lib/kestrane/kestrane-sensors; do
  ! grep -aqE 'KestraneSensorSetFakeRoot|KESTRANE_SENSORS_ROOT|FakeEventCalls' "$file" || fail "$file holds a test seam"
done
# kestrane-sensors runs from the PATH and tells what it found (1: no accelerometer, as on this machine).
set +e
sensors_output=$(kestrane-sensors 2>&1)
sensors_status=$?
set -e
[ $sensors_status -le 1 ] && [ -n "$sensors_output" ] ||
  fail "kestrane-sensors failed (exit status $sensors_status): $sensors_output"
for entry in kestrane kestrane-demo; do
  exec_line=$(sed -n 's/^Exec=//p' "/usr/share/applications/$entry.desktop")
  command -v "$exec_line" >/dev/null || fail "$entry.desktop starts '$exec_line', which is not on the PATH"
done
# The manual page: found by man for both commands, and set without a warning.
for page in kestrane kestrane-demo kestrane-sensors; do
  man -w "$page" >/dev/null || fail "man finds no page for $page"
done
for page in kestrane kestrane-sensors; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "the manual page of $page sets with warnings: $warnings"
done

echo "== the installed commands on a virtual display"
set +e
KESTRANE_FIXTURE_SCRIPTED="$build/fixtures/scripted/Sensor.dll" PYTHONDONTWRITEBYTECODE=1 \
  python3 "$root/tests/e2e/test_installed.py"
result=$?
set -e
[ $result -eq 0 ] || fail "the installed commands failed their tests (exit status $result; 77: all skipped)"

echo "== purge"
apt_get purge kestrane >/dev/null
installed=
status=$(dpkg-query -W -f='${db:Status-Status}' kestrane 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] || fail "kestrane is still known to dpkg as $status"
left=()
while IFS= read -r path; do
  case "$path" in
    /usr/lib/kestrane* | /usr/share/doc/kestrane*) [ -e "$path" ] || [ -L "$path" ] && left+=("$path") ;;
    *) { [ -e "$path" ] || [ -L "$path" ]; } && [ ! -d "$path" ] && left+=("$path") ;;
  esac
done <"$work/files"
((${#left[@]} == 0)) || fail "purging left: ${left[*]}"
! dpkg-divert --list | grep -q kestrane || fail "a diversion of kestrane's files is left: $(dpkg-divert --list | grep kestrane)"
echo "check-package: the package builds, passes its checks, installs, runs and leaves nothing behind"
