# The UI's new-frame event to 200 scripted windows against a bare lua_pcall loop.
if(TARGET zel_ui)
  add_executable(bench_ui UiBench.cpp)
  target_link_libraries(bench_ui PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_options(bench_ui PRIVATE ${ZEL_WARNINGS})
endif()
