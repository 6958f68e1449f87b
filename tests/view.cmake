# The text area: its byte-native model, and its Qt view.

# The pure core under the model: bytes, paragraphs, units, row breaking, the row index.
add_executable(view_model_tests ${CMAKE_CURRENT_LIST_DIR}/unit/view_model_tests.cpp)
target_link_libraries(view_model_tests PRIVATE kestrane_os GTest::gtest_main)
gtest_discover_tests(view_model_tests DISCOVERY_TIMEOUT ${KESTRANE_DISCOVERY_TIMEOUT} TEST_PREFIX "view.")

# The text area's editing model and row layout, against fixed glyph widths. No window system.
add_executable(text_model_tests ${CMAKE_CURRENT_LIST_DIR}/unit/text_model_tests.cpp)
target_link_libraries(text_model_tests PRIVATE kestrane_text GTest::gtest_main)
gtest_discover_tests(text_model_tests DISCOVERY_TIMEOUT ${KESTRANE_DISCOVERY_TIMEOUT} TEST_PREFIX "view.")

# The Qt view on Qt's offscreen platform: keys, mouse, clipboard, input method, scroll bars, painting.
if(KESTRANE_BACKEND STREQUAL "qt")
  find_package(Qt6 REQUIRED COMPONENTS Widgets DBus Test)
  add_executable(view_widget_tests ${CMAKE_CURRENT_LIST_DIR}/unit/view_widget_tests.cpp)
  target_link_libraries(view_widget_tests PRIVATE kestrane_layer Qt6::Widgets Qt6::DBus Qt6::Test GTest::gtest)
  gtest_discover_tests(view_widget_tests DISCOVERY_TIMEOUT ${KESTRANE_DISCOVERY_TIMEOUT} TEST_PREFIX "view." PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endif()

# The Win32 text window under wine64, driven with window messages. Windows need a display:
# scripts/test-windows.sh gives the whole run one when there is none.
if(WIN32)
  add_executable(view_window_tests ${CMAKE_CURRENT_LIST_DIR}/unit/view_window_tests.cpp)
  target_link_libraries(view_window_tests PRIVATE kestrane_layer imm32 GTest::gtest_main)
  gtest_discover_tests(view_window_tests DISCOVERY_TIMEOUT ${KESTRANE_DISCOVERY_TIMEOUT} TEST_PREFIX "view.")
endif()
