# The shader cache's key index and file load against a plain hash index, and material
# instance churn; prints the ratios after the runs.
if(TARGET zel_rendersystem)
  add_executable(bench_material ${CMAKE_CURRENT_SOURCE_DIR}/MaterialBench.cpp)
  target_link_libraries(bench_material PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_options(bench_material PRIVATE ${ZEL_WARNINGS})
endif()
