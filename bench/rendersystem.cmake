# The mesh renderer's frame work on the null device: queueing, sorting and drawing
# 16,384 items, and recording and executing a command list; prints the time per frame.
if(TARGET zel_rendersystem)
  add_executable(bench_render ${CMAKE_CURRENT_SOURCE_DIR}/RenderBench.cpp)
  target_link_libraries(bench_render PRIVATE zel_rendersystem zel_benchsupport)
  target_compile_options(bench_render PRIVATE ${ZEL_WARNINGS})
endif()
