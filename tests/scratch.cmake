# vcheck_scratch: scratch folders, file pairs and record bytes for the tests,
# the benchmarks and the fuzzers, which call the entry points as linked in,
# beside the DLLs' own.
add_library(vcheck_scratch STATIC ${CMAKE_CURRENT_LIST_DIR}/scratch.cpp
  ${PROJECT_SOURCE_DIR}/src/v_check.cpp
  $<$<BOOL:${WIN32}>:${PROJECT_SOURCE_DIR}/src/v_check_w.cpp>)
target_include_directories(vcheck_scratch PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vcheck_scratch PUBLIC vcheck_core)
