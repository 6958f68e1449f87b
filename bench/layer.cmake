# The program measured from outside (scripts/bench.sh): a sensor library that logs when it is called.
kestrane_sensor_library(sensor_fixture_ticklog ${KESTRANE_FIXTURES_DIR}/ticklog ${CMAKE_CURRENT_LIST_DIR}/ticklog/TickLog.cpp)
# Preloaded into the program by bench/figures.py: how long the GUI thread keeps events waiting.
add_library(kestrane_stallprobe SHARED ${CMAKE_CURRENT_LIST_DIR}/stallprobe/StallProbe.cpp)
target_link_libraries(kestrane_stallprobe PRIVATE Qt6::Core)
set_target_properties(kestrane_stallprobe PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${KESTRANE_BENCH_DIR})
