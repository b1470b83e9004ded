# The physics world's steps and queries against a bare Bullet world built from the same
# description in the same run; prints the ratios and the allocations per call after the runs.
if(TARGET zel_physics)
  add_executable(bench_physics ${CMAKE_CURRENT_SOURCE_DIR}/PhysicsBench.cpp)
  target_link_libraries(bench_physics PRIVATE zel_physics zel_platform_physics zel_script zel_kernel
                        zel_benchsupport PkgConfig::BULLET)
  target_compile_options(bench_physics PRIVATE ${ZEL_WARNINGS})
endif()
