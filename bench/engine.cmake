# Posing and skinning 100 animated entities against a plain key-searching loop; prints the
# time ratio and the heap allocations per frame after the runs.
if(TARGET zel_engine)
  add_executable(bench_anim ${CMAKE_CURRENT_SOURCE_DIR}/AnimBench.cpp)
  target_link_libraries(bench_anim PRIVATE zel_engine zel_benchsupport)
  target_compile_options(bench_anim PRIVATE ${ZEL_WARNINGS})
endif()

# The scene's frame, item and light updates on 255 synthetic zones against flat-loop
# peers; prints the ratios, the times a frame and the heap allocations per frame.
if(TARGET zel_engine)
  add_executable(bench_scene ${CMAKE_CURRENT_SOURCE_DIR}/SceneBench.cpp)
  target_link_libraries(bench_scene PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_options(bench_scene PRIVATE ${ZEL_WARNINGS})
endif()

# The sun's shadow fit with 500 casters and the beam batches of 1,024 beams against flat
# loops; prints the ratios and the heap allocations per frame.
if(TARGET zel_engine)
  add_executable(bench_shadow_beam ${CMAKE_CURRENT_SOURCE_DIR}/ShadowBeamBench.cpp)
  target_link_libraries(bench_shadow_beam PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_options(bench_shadow_beam PRIVATE ${ZEL_WARNINGS})
endif()

# The grass frame of 19,996 visible tufts against a plain sort of their keys and packing;
# prints the ratio and the heap allocations per frame.
if(TARGET zel_engine)
  add_executable(bench_grass ${CMAKE_CURRENT_SOURCE_DIR}/GrassBench.cpp)
  target_link_libraries(bench_grass PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_options(bench_grass PRIVATE ${ZEL_WARNINGS})
endif()

# Decal clipping of the worst case and the static batches' draw of 1,000 ranges against
# flat-loop peers; prints the ratios and the heap allocations a decal.
if(TARGET zel_engine)
  add_executable(bench_decals ${CMAKE_CURRENT_SOURCE_DIR}/DecalBench.cpp)
  target_link_libraries(bench_decals PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_options(bench_decals PRIVATE ${ZEL_WARNINGS})
endif()
