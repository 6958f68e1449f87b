# The one place that chooses the component layer's backend, and the settings of the platform it runs
# on: the backend's sources, where programs, tests and sensor libraries land, how a sensor library is built.
set(KESTRANE_BACKEND qt CACHE STRING "Backend of the component layer: qt (Linux, X11)")
set_property(CACHE KESTRANE_BACKEND PROPERTY STRINGS qt)

if(KESTRANE_BACKEND STREQUAL "qt")
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  # The operating-system services of the layer.
  set(KESTRANE_OS_SOURCES
    src/layer/posix/CharsetConverter.cpp
    src/layer/posix/CodePage.cpp
    src/layer/posix/Directory.cpp
    src/layer/posix/DocumentFile.cpp
    src/layer/posix/Library.cpp)
  set(KESTRANE_OS_LIBRARIES ${CMAKE_DL_LIBS})
  # The window system's side of the layer, and the program's entry.
  set(KESTRANE_BACKEND_SOURCES
    src/layer/qt/Dialogs.cpp
    src/layer/qt/ExtCtrls.cpp
    src/layer/qt/FileDialog.cpp
    src/layer/qt/FormWindow.cpp
    src/layer/qt/Forms.cpp
    src/layer/qt/Icon.cpp
    src/layer/qt/StdCtrls.cpp
    src/layer/qt/TextView.cpp
    src/layer/qt/TextViewInput.cpp)
  # The program's entry also quiets Xlib, which Qt's X11 plugin uses beside XCB.
  find_package(X11 REQUIRED)
  set(KESTRANE_BACKEND_LIBRARIES Qt6::Widgets X11::X11)
  set(KESTRANE_ENTRY_SOURCE src/layer/qt/main.cpp)
  # The program icon, one .ico file for every backend, as a Qt resource.
  function(kestrane_add_icon target)
    qt_add_resources(${target} icon PREFIX / BASE ${PROJECT_SOURCE_DIR}/resources
                     FILES ${PROJECT_SOURCE_DIR}/resources/kestrane.ico)
  endfunction()
else()
  message(FATAL_ERROR "KESTRANE_BACKEND=${KESTRANE_BACKEND}: the backends are: qt")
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
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/sensors)
  # Unique symbols would pin the library in memory; unloading must really unload it (and stop its thread).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
endfunction()
