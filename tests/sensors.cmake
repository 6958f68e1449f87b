# Sensor tests. Their binaries live in tests/, where no Sensor.dll lies, so the Accelerometer's bare
# "Sensor.dll" resolves through the library search path to the fixture each registration names.

add_executable(sensor_accelerometer_tests unit/sensor_accelerometer.cpp)
target_link_libraries(sensor_accelerometer_tests PRIVATE kestrane_sensor GTest::gtest_main ${CMAKE_DL_LIBS})
set_target_properties(sensor_accelerometer_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KESTRANE_TESTS_DIR})
add_dependencies(sensor_accelerometer_tests sensor_fixture_scripted sensor_fixture_noentry sensor_fixture_startfault
  sensor_fixture_endfault)
# Each case: name|suite filter|folder of the fixture.
set(cases "scripted|Scripted*|${KESTRANE_FIXTURES_DIR}/scripted"
          "noentry|NoEntry.*|${KESTRANE_FIXTURES_DIR}/noentry"
          "missing|Missing.*|${KESTRANE_NO_SENSOR_DIR}"
          "startfault|StartFault.*|${KESTRANE_FIXTURES_DIR}/startfault"
          "endfault|EndFault.*|${KESTRANE_FIXTURES_DIR}/endfault")
if(NOT WIN32)
  # The pipe test makes its Sensor.dll itself, in a folder of its own.
  file(MAKE_DIRECTORY ${KESTRANE_FIXTURES_DIR}/fifo)
  list(APPEND cases "fifo|Fifo.*|${KESTRANE_FIXTURES_DIR}/fifo")
endif()

# A loader that hangs fails the test instead of holding up the run.
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts ${case})
  list(GET parts 0 name)
  list(GET parts 1 filter)
  list(GET parts 2 dir)
  kestrane_library_path_environment(search ${dir})
  gtest_discover_tests(sensor_accelerometer_tests DISCOVERY_TIMEOUT ${KESTRANE_DISCOVERY_TIMEOUT}
    TEST_PREFIX "sensor.${name}."
    TEST_FILTER "${filter}"
    TEST_LIST sensor_${name}_tests
    PROPERTIES ENVIRONMENT "${search}" TIMEOUT 300)
endforeach()

# The default library, the simulator (Linux) and the scripted fixture's own script file, opened by path.
if(WIN32)
  add_executable(sensor_library_tests unit/sensor_sensorapi.cpp unit/sensor_fixture.cpp)
  target_compile_definitions(sensor_library_tests PRIVATE
    KESTRANE_SENSORAPI_LIBRARY="$<TARGET_FILE:sensor_sensorapi>"
    KESTRANE_SCRIPTED_FIXTURE="$<TARGET_FILE:sensor_fixture_scripted>")
  add_dependencies(sensor_library_tests sensor_sensorapi sensor_fixture_scripted)
else()
  add_executable(sensor_library_tests unit/sensor_linux.cpp unit/sensor_simulator.cpp unit/sensor_fixture.cpp)
  target_compile_definitions(sensor_library_tests PRIVATE
    KESTRANE_LINUX_LIBRARY="$<TARGET_FILE:sensor_linux_fake>"
    KESTRANE_SHIPPED_LIBRARY="$<TARGET_FILE:sensor_linux>"
    KESTRANE_SENSORS_COMMAND="$<TARGET_FILE:kestrane-sensors-fake>"
    KESTRANE_SHIPPED_COMMAND="$<TARGET_FILE:kestrane-sensors>"
    KESTRANE_SIMULATOR_LIBRARY="$<TARGET_FILE:sensor_simulator>"
    KESTRANE_SCRIPTED_FIXTURE="$<TARGET_FILE:sensor_fixture_scripted>")
  add_dependencies(sensor_library_tests sensor_linux sensor_linux_fake sensor_simulator sensor_fixture_scripted
    kestrane-sensors kestrane-sensors-fake)
  # The discovery the library and kestrane-sensors share, tested in-process too.
  target_link_libraries(sensor_library_tests PRIVATE sensor_devices_fake)
endif()
target_include_directories(sensor_library_tests PRIVATE ${PROJECT_SOURCE_DIR}/sensors)
target_link_libraries(sensor_library_tests PRIVATE kestrane_sensor GTest::gtest_main ${CMAKE_DL_LIBS})
set_target_properties(sensor_library_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KESTRANE_TESTS_DIR})
gtest_discover_tests(sensor_library_tests DISCOVERY_TIMEOUT ${KESTRANE_DISCOVERY_TIMEOUT} TEST_PREFIX "sensor.")

# The default Windows library against the scripted Sensor API driver, under wine64 in a prefix of its
# own: the driver is registered there and nowhere else, so every other test still meets Wine's
# missing Sensor API.
if(WIN32 AND KESTRANE_WINE64)
  set(sensorapi_prefix ${CMAKE_BINARY_DIR}/wineprefix-sensorapi)
  # A 32-bit driver goes in the registry's 32-bit view, where a 32-bit program looks for it.
  math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
  add_test(NAME sensor.sensorapi.register
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/register-sensorapi-fake.sh ${sensorapi_prefix}
                   $<TARGET_FILE:sensor_fixture_sensorapi> ${bits})
  set_tests_properties(sensor.sensorapi.register PROPERTIES FIXTURES_SETUP sensorapi_prefix TIMEOUT 300)

  add_executable(sensor_sensorapi_tests unit/sensor_sensorapi_fake.cpp)
  target_compile_definitions(sensor_sensorapi_tests PRIVATE
    KESTRANE_SENSORAPI_LIBRARY="$<TARGET_FILE:sensor_sensorapi>"
    KESTRANE_SENSORAPI_FAKE="$<TARGET_FILE:sensor_fixture_sensorapi>"
    KESTRANE_SENSORS_EXE="$<TARGET_FILE:kestrane-sensors>")
  add_dependencies(sensor_sensorapi_tests sensor_sensorapi sensor_fixture_sensorapi kestrane-sensors)
  target_link_libraries(sensor_sensorapi_tests PRIVATE kestrane_sensor GTest::gtest_main ole32)
  set_target_properties(sensor_sensorapi_tests PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${KESTRANE_TESTS_DIR}
    CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/wine-run.sh;${sensorapi_prefix}")
  gtest_discover_tests(sensor_sensorapi_tests DISCOVERY_TIMEOUT ${KESTRANE_DISCOVERY_TIMEOUT}
    TEST_PREFIX "sensor.sensorapi."
    PROPERTIES FIXTURES_REQUIRED sensorapi_prefix TIMEOUT 300)
endif()
