# What the file dialogs stand on: the folder listing, paths and file names as bytes.
add_executable(dialogs_tests ${CMAKE_CURRENT_LIST_DIR}/unit/dialogs_names_tests.cpp)
target_link_libraries(dialogs_tests PRIVATE kestrane_os GTest::gtest_main)
set_target_properties(dialogs_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KESTRANE_TESTS_DIR})
gtest_discover_tests(dialogs_tests DISCOVERY_TIMEOUT ${KESTRANE_DISCOVERY_TIMEOUT} TEST_PREFIX "dialogs.")
