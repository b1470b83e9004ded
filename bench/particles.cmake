# Particle updates of 100 system instances in steady state against a plain loop over
# plain arrays with the same emission, integration and death; prints the ratio and the
# allocations per frame.
if(TARGET zel_engine)
  add_executable(bench_particles ${CMAKE_CURRENT_SOURCE_DIR}/ParticleBench.cpp)
  target_link_libraries(bench_particles PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_options(bench_particles PRIVATE ${ZEL_WARNINGS})
endif()
