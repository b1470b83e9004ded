# The level logic: 200 locations crossed by 64 moving bodies with the full dispatch
# against the same physics reports to counting listeners, and the tag points' prefix
# search against a plain loop; prints the ratios and the allocations per frame.
if(TARGET zel_level)
  add_executable(bench_level ${CMAKE_CURRENT_SOURCE_DIR}/LevelBench.cpp)
  target_link_libraries(bench_level PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_options(bench_level PRIVATE ${ZEL_WARNINGS})
  # The doors' row: 64 garage doors on their generated model.
  target_sources(bench_level PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/DoorBench.cpp)
  target_compile_definitions(bench_level PRIVATE BRAKMOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(TARGET contentgen_data)
    add_dependencies(bench_level contentgen_data)
  endif()
endif()
