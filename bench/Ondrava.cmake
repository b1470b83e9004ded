# The monsters' frame (senses, states, the AI manager's schedule) against the same line
# traces in a plain loop, and the visibility cache's search against std::lower_bound.
if(TARGET zel_Ondrava)
  add_executable(bench_monsters ${CMAKE_CURRENT_SOURCE_DIR}/MonsterBench.cpp)
  target_link_libraries(bench_monsters PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_options(bench_monsters PRIVATE ${ZEL_WARNINGS})
endif()
