# The console window: Printf into the scroll-back against vsnprintf into a cell array, and
# drawing a 1920 x 1080 console on the null device against DebugText::DrawCharCells of its
# rows; prints the ratios.
if(TARGET zel_tools AND TARGET zel_rendersystem)
  add_executable(bench_tools ${CMAKE_CURRENT_SOURCE_DIR}/ToolsBench.cpp)
  target_link_libraries(bench_tools PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_options(bench_tools PRIVATE ${ZEL_WARNINGS})
  target_compile_definitions(bench_tools PRIVATE BRAKMOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
