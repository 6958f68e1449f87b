# The one place that chooses the component layer's backend, and the settings of the platform it runs
# on: the backend's sources, where programs, tests and sensor libraries land, how a sensor library is built.
if(WIN32)
  set(default_backend win32)
else()
  set(default_backend qt)
endif()
set(KESTRANE_BACKEND ${default_backend} CACHE STRING
    "Backend of the component layer: qt (Linux, X11), win32 (Windows, cross-built with a toolchain file under cmake/)")
set_property(CACHE KESTRANE_BACKEND PROPERTY STRINGS qt win32)

if(KESTRANE_BACKEND STREQUAL "qt")
  find_package(Qt6 REQUIRED COMPONENTS Widgets DBus)
  # The operating-system services of the layer.
  set(KESTRANE_OS_SOURCES
    src/layer/posix/CharsetConverter.cpp
    src/layer/posix/CodePage.cpp
    src/layer/posix/Directory.cpp
    src/layer/posix/DocumentFile.cpp
    src/layer/posix/FaultGuard.cpp
    src/layer/posix/FencedBlock.cpp
    src/layer/posix/Library.cpp
    src/layer/posix/LibrarySearch.cpp
    src/layer/posix/LibraryThreads.cpp
    src/layer/posix/LoaderStepOver.cpp
    src/layer/posix/PathResolution.cpp)
  set(KESTRANE_OS_LIBRARIES ${CMAKE_DL_LIBS})
  # The window system's side of the layer, and the program's entry.
  set(KESTRANE_BACKEND_SOURCES
    src/layer/qt/AccessibleBus.cpp
    src/layer/qt/Dialogs.cpp
    src/layer/qt/ExtCtrls.cpp
    src/layer/qt/FileDialog.cpp
    src/layer/qt/FormWindow.cpp
    src/layer/qt/Forms.cpp
    src/layer/qt/Icon.cpp
    src/layer/qt/StdCtrls.cpp
    src/layer/qt/TextView.cpp
    src/layer/qt/TextViewAccessible.cpp
    src/layer/qt/TextViewInput.cpp)
  # The program's entry also quiets Xlib, which Qt's X11 plugin uses beside XCB.
  find_package(X11 REQUIRED)
  set(KESTRANE_BACKEND_LIBRARIES Qt6::Widgets Qt6::DBus X11::X11)
  set(KESTRANE_ENTRY_SOURCE src/layer/qt/main.cpp)
  # The program icon, one .ico file for every backend, as a Qt resource.
  function(kestrane_add_icon target)
    qt_add_resources(${target} icon PREFIX / BASE ${PROJECT_SOURCE_DIR}/resources
                     FILES ${PROJECT_SOURCE_DIR}/resources/kestrane.ico)
  endfunction()
elseif(KESTRANE_BACKEND STREQUAL "win32")
  if(NOT WIN32)
    message(FATAL_ERROR "The win32 backend is cross-built: configure with -DCMAKE_TOOLCHAIN_FILE=cmake/Toolchain-i686-w64-mingw32.cmake (or the x86_64 one)")
  endif()
  set(KESTRANE_OS_SOURCES
    src/layer/win32/CharsetConverter.cpp
    src/layer/win32/CodePage.cpp
    src/layer/win32/DocumentFile.cpp
    src/layer/win32/Library.cpp)
  set(KESTRANE_OS_LIBRARIES)
  # The window system's side of the layer, and the program's entry.
  set(KESTRANE_BACKEND_SOURCES
    src/layer/win32/Dialogs.cpp
    src/layer/win32/ExtCtrls.cpp
    src/layer/win32/FormWindow.cpp
    src/layer/win32/Forms.cpp
    src/layer/win32/GdiMetrics.cpp
    src/layer/win32/StdCtrls.cpp
    src/layer/win32/TextWindow.cpp)
  set(KESTRANE_BACKEND_LIBRARIES comdlg32 gdi32 imm32 user32)
  set(KESTRANE_ENTRY_SOURCE src/layer/win32/main.cpp)
  enable_language(RC)
  # The program icon, one .ico file for every backend, as the resource "MAINICON". A resource is
  # linked only where a program is: each program that links the layer compiles the script.
  function(kestrane_add_icon target)
    target_sources(${target} INTERFACE ${PROJECT_SOURCE_DIR}/resources/kestrane.rc)
  endfunction()
  # No MinGW runtime DLL (libstdc++, libgcc, winpthread) travels with the program or a sensor library.
  add_link_options(-static)
  # Listing a test program's tests means running it: at test time, under wine64, which hands a 32-bit
  # program to Wine's 32-bit loader (emulated here: scripts/install-emulation.sh).
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
  find_program(KESTRANE_WINE64 wine64 PATHS /usr/lib/wine)
  if(KESTRANE_WINE64)
    # A Wine prefix of the build's own, booted once by the first program it runs.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
  endif()
else()
  message(FATAL_ERROR "KESTRANE_BACKEND=${KESTRANE_BACKEND}: the backends are: qt, win32")
endif()

# Output folders. The program and its default Sensor.dll land side by side; tests and benchmarks
# apart from them, where no Sensor.dll lies, so a bare "Sensor.dll" is the fixture a test names.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
set(KESTRANE_TESTS_DIR ${CMAKE_BINARY_DIR}/tests)
set(KESTRANE_BENCH_DIR ${CMAKE_BINARY_DIR}/bench)
set(KESTRANE_FIXTURES_DIR ${CMAKE_BINARY_DIR}/fixtures)
# A folder that holds no sensor library, for tests without one.
set(KESTRANE_NO_SENSOR_DIR ${KESTRANE_FIXTURES_DIR}/none)
file(MAKE_DIRECTORY ${KESTRANE_NO_SENSOR_DIR})

# Every sensor library is a shared object called Sensor.dll exporting ShockproofGetAccelerometerData
# and nothing else. They stand outside the system and link none of its libraries; the sensors folder
# is their include root.
function(kestrane_sensor_library target dir)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME "Sensor" SUFFIX ".dll"
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    RUNTIME_OUTPUT_DIRECTORY ${dir}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/sensors)
  if(WIN32)
    # Exported names without the stdcall decoration (ShockproofGetAccelerometerData, not ...@4);
    # the import libraries, which nothing links, apart from the libraries.
    target_link_options(${target} PRIVATE -Wl,--kill-at)
    set_target_properties(${target} PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/import/${target})
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Unique symbols would pin the library in memory; unloading must really unload it (and stop its thread).
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
endfunction()

# The environment setting under which a test finds a library by bare name in `dir`: the loader's
# path on Linux; on Windows the search path, which Wine takes from WINEPATH (Z: is the root folder).
function(kestrane_library_path_environment out dir)
  if(WIN32)
    set(${out} "WINEPATH=Z:${dir}" PARENT_SCOPE)
  else()
    set(${out} "LD_LIBRARY_PATH=${dir}" PARENT_SCOPE)
  endif()
endfunction()
