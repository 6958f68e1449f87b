#!/usr/bin/env bash
# Compiles the platform-free code (core, the system's units, the layer's common part, the text area's
# model) with both MinGW-w64 compilers, <windows.h> included first so any name that collides with a
# Windows macro fails.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
for compiler in x86_64-w64-mingw32-g++-posix i686-w64-mingw32-g++-posix; do
  for source in src/core/*.cpp src/system/*.cpp src/layer/common/*.cpp src/layer/text/*.cpp; do
    if ! "$compiler" -std=c++20 -Wall -Wextra -Werror -Isrc -include windows.h -fsyntax-only "$source"; then
      echo "check-windows-compile: $compiler rejects $source" >&2
      status=1
    fi
  done
done
exit $status
