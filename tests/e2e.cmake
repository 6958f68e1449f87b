# End-to-end tests: the real program on an Xvfb display of each test's own, with openbox, driven with
# xdotool. One CTest test per test class; a class whose every test was skipped exits 77.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(e2e_dir ${CMAKE_CURRENT_LIST_DIR}/e2e)

# Another program's primary selection that offers text and never delivers it.
add_executable(stalled_selection_owner ${e2e_dir}/fixtures/StalledSelectionOwner.c)
target_link_libraries(stalled_selection_owner PRIVATE X11::X11)
set(e2e_environment
  "KESTRANE_PROGRAM=$<TARGET_FILE:kestrane>"
  "KESTRANE_FIXTURE_SCRIPTED=$<TARGET_FILE:sensor_fixture_scripted>"
  "KESTRANE_FIXTURE_NOENTRY=$<TARGET_FILE:sensor_fixture_noentry>"
  "KESTRANE_SIMULATOR=$<TARGET_FILE:sensor_simulator>"
  "KESTRANE_STALLED_OWNER=$<TARGET_FILE:stalled_selection_owner>"
  "PYTHONDONTWRITEBYTECODE=1"
  "KESTRANE_SANITIZED=$<BOOL:${KESTRANE_SANITIZE}>")

# The accessibility tests read the program through Debian's python3-pyatspi, which only the system's
# own Python may import.
set(e2e_atspi_python ${Python3_EXECUTABLE})
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import pyatspi" RESULT_VARIABLE no_pyatspi OUTPUT_QUIET ERROR_QUIET)
if(no_pyatspi AND EXISTS /usr/bin/python3)
  set(e2e_atspi_python /usr/bin/python3)
endif()

set(e2e_tests
    window:Readings window:UserAndDialogs window:Startup window:NoSensor window:Closing
    documents:RoundTrips documents:DialogPaths documents:DialogNames documents:Failures documents:FullDisk documents:ShiftJIS
    documents:Sizes exits:Signals exits:LostDisplay exits:ErrorBoxText exits:CorruptedHeap
    exits:LibraryThreadFault
    textarea:ContextMenu textarea:PrimarySelection
    desktops:Openbox desktops:Xfwm4 desktops:I3 desktops:Mutter desktops:Kwin desktops:Sway
    accessibility:TypedText accessibility:JapaneseText accessibility:HostileClient
    accessibility:MismatchedRequests)
if(KESTRANE_SANITIZE)
  # The address sanitizer keeps a heap of its own and reports a double free itself: the C library's
  # heap, whose locked abort that class is about, is not there to test.
  list(REMOVE_ITEM e2e_tests exits:CorruptedHeap)
endif()
foreach(test ${e2e_tests})
  string(REPLACE ":" ";" parts ${test})
  list(GET parts 0 file)
  list(GET parts 1 class)
  if(file STREQUAL "accessibility")
    set(python ${e2e_atspi_python})
  else()
    set(python ${Python3_EXECUTABLE})
  endif()
  add_test(NAME e2e.${file}.${class}
           COMMAND ${python} ${e2e_dir}/test_${file}.py ${class})
  set_tests_properties(e2e.${file}.${class} PROPERTIES
    ENVIRONMENT "${e2e_environment}"
    TIMEOUT 900
    LABELS e2e
    SKIP_RETURN_CODE 77)
endforeach()

# A 2 GiB document takes gigabytes of memory and the disk's full attention while it is written and
# read: alone, so that neither it nor the tests beside it wait out their time limits.
set_tests_properties(e2e.documents.Sizes PROPERTIES RUN_SERIAL TRUE)
