# The weapons against plain loops doing the same work (WeaponsBenchPeers.h): eight machine
# guns firing with tracers, 200 rockets following the ground, a blast among 128 boxes, the
# hand weapons (NPC rifles, the slash tail's strip, the blade's hit test) and the enemies
# (gunships, foot soldiers, the walker); each row checked for the same pushes, damage and
# effects on both sides; prints the ratios and the allocations per frame.
if(TARGET zel_weapons)
  add_executable(bench_weapons ${CMAKE_CURRENT_SOURCE_DIR}/WeaponsBench.cpp
                               ${CMAKE_CURRENT_SOURCE_DIR}/HandWeaponsBench.cpp
                               ${CMAKE_CURRENT_SOURCE_DIR}/EnemiesBench.cpp)
  target_link_libraries(bench_weapons PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_options(bench_weapons PRIVATE ${ZEL_WARNINGS})
  target_compile_definitions(bench_weapons PRIVATE ZEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
