#!/usr/bin/env bash
# Builds the Windows installer of a Windows build folder with wixl (msitools), from
# packaging/windows/kestrane.wxs: BUILD/kestrane-VERSION-winNN.msi, NN the build's bits.
#   build-msi.sh BUILD_FOLDER [VERSION [OUTPUT]]
# VERSION defaults to the project's version in CMake (the tests build an older one from the same build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
if [ ! -e "$build/kestrane.exe" ]; then
  echo "build-msi: $build/kestrane.exe is not built: run make windows first" >&2
  exit 1
fi
version=${2:-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")}
if ! [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "build-msi: '$version' is no version an installer takes (MAJOR.MINOR.PATCH)" >&2
  exit 1
fi
case $(file -b "$build/kestrane.exe") in
  PE32+*) bits=64 arch=x64 ;;
  PE32*) bits=32 arch=x86 ;;
  *) echo "build-msi: $build/kestrane.exe is no Windows program" >&2; exit 1 ;;
esac
output=${3:-$build/kestrane-$version-win$bits.msi}
if ! command -v wixl >/dev/null; then
  echo "build-msi: wixl is not installed (scripts/install-deps.sh installs it)" >&2
  exit 127
fi
# What it ships says what it is: each file has the version resource of the project's version, and each
# program the manifest (resources/kestrane.manifest).
project=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
mapfile -t shipped < <(sed -n 's|.*Source="$(var.Build)/\([^"]*\)".*|\1|p' packaging/windows/kestrane.wxs | sort -u)
status=0
for file in "${shipped[@]}"; do
  if [ ! -e "$build/$file" ]; then
    echo "build-msi: $build/$file is not built" >&2
    status=1
    continue
  fi
  texts=$(strings -el "$build/$file")
  value() { grep -A1 -x "$1" <<<"$texts" | sed -n 2p; }
  if [ "$(value ProductName)" != Kestrane ] || [ "$(value ProductVersion)" != "$project" ] ||
     [ -z "$(value FileDescription)" ]; then
    echo "build-msi: $build/$file has no version resource of Kestrane $project with a description" >&2
    status=1
  fi
  if [[ $file == *.exe ]] && ! grep -q 'level="asInvoker"' "$build/$file"; then
    echo "build-msi: $build/$file has no manifest asking to run as its invoker" >&2
    status=1
  fi
done
[ $status -eq 0 ] || exit 1

# wixl finds the files it packs by paths relative to the folder it runs in.
relative=$(realpath --relative-to=. "$build")
mkdir -p "$(dirname "$output")"
wixl -a "$arch" -D Version="$version" -D Build="$relative" -o "$output" packaging/windows/kestrane.wxs
echo "build-msi: $output"
