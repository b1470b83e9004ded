# Posing and skinning 100 animated entities against a plain key-searching loop; prints the
# time ratio and the heap allocations per frame after the runs.
if(TARGET zel_engine)
  add_executable(bench_anim ${CMAKE_CURRENT_SOURCE_DIR}/AnimBench.cpp)
  target_link_libraries(bench_anim PRIVATE zel_engine zel_benchsupport)
  target_compile_options(bench_anim PRIVATE ${ZEL_WARNINGS})
endif()
