# The sound system: sample loads against libsndfile reading the same files, and the
# per-frame update of a busy scene; prints loads per second and the update cost.
if(TARGET zel_sound)
  pkg_check_modules(SNDFILE_BENCH REQUIRED IMPORTED_TARGET sndfile)
  add_executable(bench_sound SoundBench.cpp)
  target_link_libraries(bench_sound PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport PkgConfig::SNDFILE_BENCH)
  target_compile_options(bench_sound PRIVATE ${ZEL_WARNINGS})
endif()
