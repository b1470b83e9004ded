# The data precacher's start-up work (its script and natives) against the same loads
# made directly; prints the ratio.
if(TARGET zel_app AND TARGET zel_engine AND TARGET zel_sound)
  add_executable(bench_app ${CMAKE_CURRENT_SOURCE_DIR}/AppBench.cpp)
  target_link_libraries(bench_app PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_options(bench_app PRIVATE ${ZEL_WARNINGS})
  target_compile_definitions(bench_app PRIVATE BRAKMOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

# The application's frame on the test track against the scene's own queueing.
if(TARGET zel_app AND TARGET zel_engine)
  add_executable(bench_app_frame ${CMAKE_CURRENT_SOURCE_DIR}/AppFrameBench.cpp)
  target_link_libraries(bench_app_frame PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_options(bench_app_frame PRIVATE ${ZEL_WARNINGS})
  target_compile_definitions(bench_app_frame PRIVATE BRAKMOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # The trucks' models and the level's generated content.
  if(TARGET contentgen_data)
    add_dependencies(bench_app_frame contentgen_data)
  endif()
endif()

# The main-menu level's frame on OpenGL (offscreen driver) early and late: whether frames
# slow down as the same scene is drawn again and again.
if(TARGET zel_app AND TARGET zel_engine)
  add_executable(bench_app_frame_gl ${CMAKE_CURRENT_SOURCE_DIR}/AppFrameGlBench.cpp)
  target_link_libraries(bench_app_frame_gl PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_options(bench_app_frame_gl PRIVATE ${ZEL_WARNINGS})
  target_compile_definitions(bench_app_frame_gl PRIVATE BRAKMOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(TARGET contentgen_data)
    add_dependencies(bench_app_frame_gl contentgen_data)
  endif()
endif()

# The whole application frame on the null device on the combat level and the compound
# against the physics step inside the same frames.
if(TARGET zel_app AND TARGET zel_engine)
  add_executable(bench_null_frame ${CMAKE_CURRENT_SOURCE_DIR}/NullFrameBench.cpp)
  target_link_libraries(bench_null_frame PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_options(bench_null_frame PRIVATE ${ZEL_WARNINGS})
  target_compile_definitions(bench_null_frame PRIVATE BRAKMOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(TARGET contentgen_data)
    add_dependencies(bench_null_frame contentgen_data)
  endif()
endif()

# The game's start to its first frame (the release binary, headless) and its resident
# memory, each against a bare SDL2 + OpenAL window (with OpenGL for the OpenGL rows) that
# the program makes of the same libraries.
if(TARGET brakmor)
  add_executable(bench_start ${CMAKE_CURRENT_SOURCE_DIR}/StartBench.cpp)
  target_link_libraries(bench_start PRIVATE zel_benchsupport PkgConfig::SDL2 PkgConfig::OPENAL PkgConfig::EPOXY)
  target_compile_options(bench_start PRIVATE ${ZEL_WARNINGS})
  target_compile_definitions(bench_start PRIVATE BRAKMOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             BRAKMOR_EXE="$<TARGET_FILE:brakmor>")
  add_dependencies(bench_start brakmor)

  add_executable(bench_memory ${CMAKE_CURRENT_SOURCE_DIR}/MemoryBench.cpp)
  target_link_libraries(bench_memory PRIVATE zel_benchsupport PkgConfig::SDL2 PkgConfig::OPENAL PkgConfig::EPOXY)
  target_compile_options(bench_memory PRIVATE ${ZEL_WARNINGS})
  target_compile_definitions(bench_memory PRIVATE BRAKMOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             BRAKMOR_EXE="$<TARGET_FILE:brakmor>")
  add_dependencies(bench_memory brakmor)
endif()
