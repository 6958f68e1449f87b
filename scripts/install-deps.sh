#!/usr/bin/env bash
# Installs the Debian 12 packages Kestrane needs to build, run and test; skips what is present.
#   install-deps.sh [--emulation]
# --emulation also sets up the route on which the 32-bit Windows build runs here (32-bit Wine under
# qemu-user: scripts/install-emulation.sh), which needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
emulation=no
case ${1:-} in
  --emulation) emulation=yes ;;
  "") ;;
  *) echo "install-deps: unknown option $1" >&2; exit 2 ;;
esac

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libx11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix googletest wine64 zip msitools wixl
  xvfb xauth openbox xdotool x11-utils xclip imagemagick
  xfwm4 i3-wm mutter kwin-wayland sway xwayland wmctrl x11-xserver-utils
  dbus-daemon dbus-bin at-spi2-core python3-pyatspi
  fonts-ipafont-gothic locales python3
  file dpkg-dev lintian desktop-file-utils appstream man-db
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "$emulation" = yes ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" bash scripts/install-emulation.sh
fi

# The Shift-JIS locale the document tests run under; generated once, after anything that installs
# packages. It is kept in a folder of its own, not in the locale archive, which an upgrade of the C
# library (the 32-bit packages bring one) rebuilds from locale.gen without it. localedef warns that the
# set is not ASCII-compatible and says so in its exit status even when it made the locale: what counts
# is whether the locale is there afterwards. CI (CI=true) must have it; elsewhere its tests are skipped.
has_sjis() { locale -a 2>/dev/null | grep -qi '^ja_JP\.sjis$'; }
if ! has_sjis; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" localedef --no-archive -f SHIFT_JIS -i ja_JP ja_JP.SJIS 2>/dev/null || true
  if ! has_sjis; then
    case ${CI:-} in
      1 | true | TRUE | True | yes)
        echo "install-deps: the locale ja_JP.SJIS could not be made (localedef -f SHIFT_JIS -i ja_JP ja_JP.SJIS); CI's document and code-page tests need it" >&2
        exit 1 ;;
      *) echo "install-deps: the locale ja_JP.SJIS could not be made; the tests that need it will be skipped" >&2 ;;
    esac
  fi
fi
