# How Open and Save meet the file system is the platform's: each has its own document tests.
if(WIN32)
  set(document_tests files_document_win32_tests.cpp)
else()
  set(document_tests files_document_tests.cpp)
endif()
add_executable(files_tests ${CMAKE_CURRENT_LIST_DIR}/unit/${document_tests}
                           ${CMAKE_CURRENT_LIST_DIR}/unit/files_linebreaks_tests.cpp)
target_link_libraries(files_tests PRIVATE kestrane_os GTest::gtest_main)
set_target_properties(files_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KESTRANE_TESTS_DIR})
gtest_discover_tests(files_tests DISCOVERY_TIMEOUT ${KESTRANE_DISCOVERY_TIMEOUT})

# The fuzz targets need clang's libFuzzer, so they are a project of their own built with clang++.
if(KESTRANE_FUZZ)
  include(ExternalProject)
  ExternalProject_Add(files_fuzz
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/fuzz
    BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
endif()
