# The program measured from outside (scripts/bench.sh): a sensor library that logs when it is called.
kestrane_sensor_library(sensor_fixture_ticklog ${KESTRANE_FIXTURES_DIR}/ticklog ${CMAKE_CURRENT_LIST_DIR}/ticklog/TickLog.cpp)
