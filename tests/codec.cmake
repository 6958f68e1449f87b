add_executable(codec_tests ${CMAKE_CURRENT_LIST_DIR}/unit/codec_tests.cpp)
target_link_libraries(codec_tests PRIVATE kestrane_os GTest::gtest_main)
gtest_discover_tests(codec_tests DISCOVERY_TIMEOUT ${KESTRANE_DISCOVERY_TIMEOUT} PROPERTIES ENVIRONMENT LC_ALL=ja_JP.SJIS)

if(KESTRANE_BACKEND STREQUAL "qt")
  # The marks must survive the text view that ships; it runs without a display.
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(codec_qt_tests ${CMAKE_CURRENT_LIST_DIR}/unit/codec_qt_tests.cpp)
  target_link_libraries(codec_qt_tests PRIVATE kestrane_layer Qt6::Widgets GTest::gtest)
  add_test(NAME codec_qt_tests COMMAND codec_qt_tests)
  set_tests_properties(codec_qt_tests PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endif()

if(WIN32)
  # The system's code page and its lead bytes, under a Japanese locale (Wine then gives code page
  # 932) and under C.UTF-8 (1252).
  add_executable(codepage_win32_tests ${CMAKE_CURRENT_LIST_DIR}/unit/codepage_win32_tests.cpp)
  target_link_libraries(codepage_win32_tests PRIVATE kestrane_os GTest::gtest_main)
  # The Japanese locale's own case is not listed under C.UTF-8, where it could only be skipped.
  foreach(locale ja_JP.SJIS C.UTF-8)
    if(locale STREQUAL "C.UTF-8")
      set(filter "-CodePage.JapaneseLocaleGivesShiftJis")
    else()
      set(filter "*")
    endif()
    gtest_discover_tests(codepage_win32_tests DISCOVERY_TIMEOUT ${KESTRANE_DISCOVERY_TIMEOUT} TEST_PREFIX "${locale}." TEST_LIST codepage_${locale}_tests
                         TEST_FILTER "${filter}" PROPERTIES ENVIRONMENT LC_ALL=${locale})
  endforeach()
endif()
