# How Open and Save meet the file system is the platform's: each has its own document tests.
if(WIN32)
  set(document_tests files_document_win32_tests.cpp)
else()
  set(document_tests files_document_tests.cpp)
endif()
# What names may hold is one table for every platform.
add_executable(files_tests ${CMAKE_CURRENT_LIST_DIR}/unit/${document_tests}
                           ${CMAKE_CURRENT_LIST_DIR}/unit/files_names_tests.cpp
                           ${CMAKE_CURRENT_LIST_DIR}/unit/files_linebreaks_tests.cpp)
target_link_libraries(files_tests PRIVATE kestrane_os GTest::gtest_main)
set_target_properties(files_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KESTRANE_TESTS_DIR})
if(WIN32)
  # Under the code page the program is laid out for: Wine takes 932 from a Japanese locale.
  gtest_discover_tests(files_tests DISCOVERY_TIMEOUT ${KESTRANE_DISCOVERY_TIMEOUT}
                       PROPERTIES ENVIRONMENT LC_ALL=ja_JP.SJIS)
else()
  gtest_discover_tests(files_tests DISCOVERY_TIMEOUT ${KESTRANE_DISCOVERY_TIMEOUT})
endif()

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
