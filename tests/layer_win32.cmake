# The Win32 backend of the layer and the main window, in process under wine64. The binary lives in
# tests/, where no Sensor.dll lies: no sensor.
add_executable(layer_win32_tests unit/layer_win32_tests.cpp)
target_link_libraries(layer_win32_tests PRIVATE kestrane_system GTest::gtest)
set_target_properties(layer_win32_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KESTRANE_TESTS_DIR})
gtest_discover_tests(layer_win32_tests DISCOVERY_TIMEOUT ${KESTRANE_DISCOVERY_TIMEOUT} TEST_PREFIX "layer.")
