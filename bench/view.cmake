# The byte-native text view: opening large documents to the first paint, a keystroke, memory.
add_executable(view_bench ${CMAKE_CURRENT_LIST_DIR}/view_bench.cpp)
target_link_libraries(view_bench PRIVATE kestrane_layer Qt6::Widgets benchmark::benchmark)
set_target_properties(view_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KESTRANE_BENCH_DIR})
