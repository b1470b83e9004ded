# Vehicle::Update of 32 player-driven trucks against the physics
# step of the same world; prints the ratio and the allocations per frame.
if(TARGET zel_vehicles)
  add_executable(bench_vehicles ${CMAKE_CURRENT_SOURCE_DIR}/VehicleBench.cpp)
  target_link_libraries(bench_vehicles PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_options(bench_vehicles PRIVATE ${ZEL_WARNINGS})
  target_compile_definitions(bench_vehicles PRIVATE ZEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
