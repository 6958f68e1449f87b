# End-to-end tests of the Windows program: kestrane.exe under wine64 on an Xvfb display with openbox,
# driven with xdotool. One CTest test: its classes share one display and a Wine prefix of their own,
# whose desktop runs on that display. The 32-bit program runs the same tests under emulation (its
# Wine loader under qemu-user).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(emulated 1)
else()
  set(emulated 0)
endif()

# Another program on the same desktop, as the tests play it.
add_executable(kestrane_hostile e2e/HostileWindows.cpp)
target_link_libraries(kestrane_hostile PRIVATE user32)
target_link_options(kestrane_hostile PRIVATE -static)

# What every Windows end-to-end test is given (the other test files build on test_windows.py's set-up);
# each adds its own prefix and what it tests.
set(windows_e2e_environment "KESTRANE_WINDOWS_PROGRAM=$<TARGET_FILE:kestrane>;KESTRANE_FIXTURE_SCRIPTED=$<TARGET_FILE:sensor_fixture_scripted>;KESTRANE_HOSTILE=$<TARGET_FILE:kestrane_hostile>;KESTRANE_WINE_RUN=${PROJECT_SOURCE_DIR}/scripts/wine-run.sh;KESTRANE_WINDOWS_EMULATED=${emulated};PYTHONDONTWRITEBYTECODE=1")

add_test(NAME e2e.windows
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/e2e/test_windows.py)
set_tests_properties(e2e.windows PROPERTIES
  ENVIRONMENT "${windows_e2e_environment};KESTRANE_WINE_PREFIX=${CMAKE_BINARY_DIR}/wineprefix-gui"
  TIMEOUT 900
  LABELS e2e
  SKIP_RETURN_CODE 77)

# The default Sensor.dll against the scripted Sensor API driver, in a prefix of its own where the test
# registers the driver: the other tests keep Wine's missing Sensor API.
add_test(NAME e2e.windows.sensorapi
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/e2e/test_windows_sensorapi.py)
set_tests_properties(e2e.windows.sensorapi PROPERTIES
  ENVIRONMENT "${windows_e2e_environment};KESTRANE_WINDOWS_SENSOR=$<TARGET_FILE:sensor_sensorapi>;KESTRANE_SENSORAPI_FAKE=$<TARGET_FILE:sensor_fixture_sensorapi>;KESTRANE_SENSORAPI_REGISTER=${CMAKE_CURRENT_LIST_DIR}/register-sensorapi-fake.sh;KESTRANE_WINE_PREFIX=${CMAKE_BINARY_DIR}/wineprefix-sensorapi-gui"
  TIMEOUT 900
  LABELS e2e
  SKIP_RETURN_CODE 77)

# The installer made by `make windows` (scripts/build-msi.sh), installed over an older version built
# from the same files, used and removed, in a fresh prefix of its own.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(msi_bits 32)
else()
  set(msi_bits 64)
endif()
add_test(NAME e2e.windows.installer
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/e2e/test_windows_installer.py)
set_tests_properties(e2e.windows.installer PROPERTIES
  ENVIRONMENT "${windows_e2e_environment};KESTRANE_MSI=${CMAKE_BINARY_DIR}/kestrane-${PROJECT_VERSION}-win${msi_bits}.msi;KESTRANE_BUILD_MSI=${PROJECT_SOURCE_DIR}/scripts/build-msi.sh;KESTRANE_WINDOWS_BUILD=${CMAKE_BINARY_DIR};KESTRANE_WINE_PREFIX=${CMAKE_BINARY_DIR}/wineprefix-installer"
  TIMEOUT 900
  LABELS e2e
  SKIP_RETURN_CODE 77)
