# Cross-building for Windows with Debian's MinGW-w64 compilers; the toolchain files name the target.
# The POSIX-threads variants are the ones Debian installs by default; their runtime is linked
# statically (cmake/Platform.cmake), so no MinGW DLL has to travel with the program.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KESTRANE_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTRANE_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTRANE_MINGW_TARGET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KESTRANE_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
