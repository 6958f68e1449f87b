# The component layer and the main window, in process on Qt's offscreen platform. The binary lives in
# tests/, where no Sensor.dll lies, and the fixture folder named below holds none: no sensor.
add_executable(layer_tests unit/layer_tests.cpp unit/layer_main.cpp)
target_link_libraries(layer_tests PRIVATE kestrane_system Qt6::Widgets GTest::gtest)
set_target_properties(layer_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KESTRANE_TESTS_DIR})
gtest_discover_tests(layer_tests DISCOVERY_TIMEOUT ${KESTRANE_DISCOVERY_TIMEOUT} TEST_PREFIX "layer."
  PROPERTIES ENVIRONMENT "LD_LIBRARY_PATH=${KESTRANE_NO_SENSOR_DIR}")
