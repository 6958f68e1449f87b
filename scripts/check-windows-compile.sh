#!/usr/bin/env bash
# Compiles the platform-free code (core, the system's units, the layer's common part, the text area's
# model) with both MinGW-w64 compilers, <windows.h> included first so any name that collides with a
# Windows macro fails. The files are checked side by side, one per processor.
set -euo pipefail
cd "$(dirname "$0")/.."

check() {
  local compiler=$1 source=$2
  if ! "$compiler" -std=c++20 -Wall -Wextra -Werror -Isrc -include windows.h -fsyntax-only "$source"; then
    echo "check-windows-compile: $compiler rejects $source" >&2
    return 1
  fi
}
export -f check

for compiler in x86_64-w64-mingw32-g++-posix i686-w64-mingw32-g++-posix; do
  for source in src/core/*.cpp src/system/*.cpp src/layer/common/*.cpp src/layer/text/*.cpp; do
    printf '%s\0%s\0' "$compiler" "$source"
  done
done | xargs -0 -n 2 -P "$(nproc)" bash -c 'check "$0" "$1"'
