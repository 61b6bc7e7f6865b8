# vcheck_scratch: scratch folders, file pairs and record bytes for the tests,
# the benchmarks and the fuzzers, with the entry points they call.
add_library(vcheck_scratch STATIC ${CMAKE_CURRENT_LIST_DIR}/scratch.cpp)
target_include_directories(vcheck_scratch PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vcheck_scratch PUBLIC vcheck_entry_points)
