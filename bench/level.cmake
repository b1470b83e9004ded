# The level logic: 200 locations crossed by 64 moving bodies with the full dispatch
# against the same physics reports to counting listeners, and the tag points' prefix
# search against a plain loop; prints the ratios and the allocations per frame.
if(TARGET zel_level)
  add_executable(bench_level ${CMAKE_CURRENT_SOURCE_DIR}/LevelBench.cpp)
  target_link_libraries(bench_level PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_options(bench_level PRIVATE ${ZEL_WARNINGS})
endif()
