# Entity handles and the container's update pass against plain pointer arrays and a
# loop of the same virtual call, and effect entities against free-standing effect
# instances, and save games against bare file writes and reads and against level XML;
# prints the ratios and the allocations per pass.
if(TARGET zel_entities)
  add_executable(bench_entities ${CMAKE_CURRENT_SOURCE_DIR}/EntityBench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/AnimatedEntityBench.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/EffectEntityBench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/SaveGameBench.cpp)
  target_link_libraries(bench_entities PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport)
  target_compile_options(bench_entities PRIVATE ${ZEL_WARNINGS})
endif()
