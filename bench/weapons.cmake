# Eight machine guns firing with tracers against the same trace calls in a plain loop, and
# a blast among 128 boxes against the bare overlap and impulse calls, and the hand weapons
# (NPC rifles, the slash tail's strip, the blade's hit test) against theirs, and the
# enemies against the animation of their models; prints the ratios and the allocations
# per frame.
if(TARGET zel_weapons)
  add_executable(bench_weapons ${CMAKE_CURRENT_SOURCE_DIR}/WeaponsBench.cpp
                               ${CMAKE_CURRENT_SOURCE_DIR}/HandWeaponsBench.cpp
                               ${CMAKE_CURRENT_SOURCE_DIR}/EnemiesBench.cpp)
  target_link_libraries(bench_weapons PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_options(bench_weapons PRIVATE ${ZEL_WARNINGS})
  target_compile_definitions(bench_weapons PRIVATE ZEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
