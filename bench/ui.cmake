# The UI's new-frame event to 200 scripted windows against a bare lua_pcall loop.
if(TARGET zel_ui)
  add_executable(bench_ui UiBench.cpp)
  target_link_libraries(bench_ui PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_options(bench_ui PRIVATE ${ZEL_WARNINGS})
endif()
# The UI drawer's frame of atlas quads against the quad batch's AddQuad, and resource
# name lookups.
if(TARGET zel_ui)
  add_executable(bench_ui_draw UiDrawBench.cpp)
  target_link_libraries(bench_ui_draw PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_definitions(bench_ui_draw PRIVATE ZEL_BENCH_GAMEDATA="${CMAKE_SOURCE_DIR}/data/gamedata")
  target_compile_options(bench_ui_draw PRIVATE ${ZEL_WARNINGS})
endif()
# The window draw pass against the UI drawer alone drawing the same quads.
if(TARGET zel_ui)
  add_executable(bench_wnd_draw WndDrawBench.cpp)
  target_link_libraries(bench_wnd_draw PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_definitions(bench_wnd_draw PRIVATE ZEL_BENCH_GAMEDATA="${CMAKE_SOURCE_DIR}/data/gamedata")
  target_compile_options(bench_wnd_draw PRIVATE ${ZEL_WARNINGS})
endif()
# A string list of 2,000 items scrolled each frame against the font manager drawing its
# visible lines.
if(TARGET zel_ui)
  add_executable(bench_list ListBench.cpp)
  target_link_libraries(bench_list PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_definitions(bench_list PRIVATE ZEL_BENCH_GAMEDATA="${CMAKE_SOURCE_DIR}/data/gamedata")
  target_compile_options(bench_list PRIVATE ${ZEL_WARNINGS})
endif()
