# The monsters' frame (senses, states, the AI manager's schedule) against the same line
# traces in a plain loop, and the visibility cache's search against std::lower_bound.
if(TARGET zel_Ondrava)
  add_executable(bench_monsters ${CMAKE_CURRENT_SOURCE_DIR}/MonsterBench.cpp)
  target_link_libraries(bench_monsters PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_options(bench_monsters PRIVATE ${ZEL_WARNINGS})
  # The hunters' row: 64 hunters on their generated model.
  target_sources(bench_monsters PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/HunterBench.cpp)
  target_compile_definitions(bench_monsters PRIVATE BRAKMOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(TARGET contentgen_data)
    add_dependencies(bench_monsters contentgen_data)
  endif()
endif()

# The world graph's A* against Boost.Graph's astar_search (headers only, bench only) on
# the compound's generated graph and a 5,041-node grid; Mover::TestMove against its
# physics queries.
if(TARGET zel_Ondrava AND EXISTS /usr/include/boost/graph/astar_search.hpp)
  add_executable(bench_navigation ${CMAKE_CURRENT_SOURCE_DIR}/NavigationBench.cpp)
  target_link_libraries(bench_navigation PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_options(bench_navigation PRIVATE ${ZEL_WARNINGS})
  target_compile_definitions(bench_navigation PRIVATE
                             ZEL_BENCH_COMPOUND_WG="${CMAKE_SOURCE_DIR}/data_gen/levels/compound/worldgraph.wg")
  if(TARGET contentgen_data)
    add_dependencies(bench_navigation contentgen_data)
  endif()
endif()
