# The content generator: the library zel_contentgen (recipe reader, texture and sound
# synthesis, the shipped shader cache, writers) and the program "contentgen". The build
# runs the program into data_gen/ at the top of the tree whenever the program or a
# recipe changes; the game, every test and tools/run-game.sh depend on that step (target
# contentgen_data).
zel_module(contentgen tools/contentgen)
zel_link(contentgen PUBLIC zel_engine zel_platform_gfx zel_kernel)
if(TARGET zel_contentgen)
  set(ZEL_CONTENTGEN_RECIPES ${CMAKE_SOURCE_DIR}/code/src/tools/contentgen/recipes)
  set(ZEL_DATA_GEN ${CMAKE_SOURCE_DIR}/data_gen)
  add_executable(contentgen ${CMAKE_SOURCE_DIR}/code/src/main/ContentGenMain.cpp
                            ${CMAKE_SOURCE_DIR}/code/src/main/ContentGenWorldGraph.cpp)
  # The world-graph mode builds a level's graph with the game's own mover and scene
  # physics entity.
  target_link_libraries(contentgen PRIVATE zel_contentgen zel_level zel_Ondrava zel_engine zel_platform_gfx zel_kernel)
  target_compile_options(contentgen PRIVATE ${ZEL_WARNINGS})
  target_compile_definitions(contentgen PRIVATE ZEL_CONTENTGEN_RECIPES="${ZEL_CONTENTGEN_RECIPES}")
  list(PREPEND ZEL_LATER_MODULES contentgen)

  file(GLOB _zel_recipes CONFIGURE_DEPENDS ${ZEL_CONTENTGEN_RECIPES}/*.txt)
  # The stamp marks a finished run; the fallback texture stands for the output, so that
  # a deleted data_gen/ is made again.
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/contentgen.stamp
    BYPRODUCTS ${ZEL_DATA_GEN}/textures/misc/no_texture.dds
    COMMAND contentgen ${ZEL_DATA_GEN} ${ZEL_CONTENTGEN_RECIPES}
    COMMAND contentgen worldgraph ${ZEL_DATA_GEN} levels/compound/compound ${ZEL_CONTENTGEN_RECIPES}
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/contentgen.stamp
    DEPENDS contentgen ${_zel_recipes}
    COMMENT "Generating data_gen/"
    VERBATIM)
  # The shipped shader cache: every technique of the shipped material patterns compiled
  # by the game's own compiler, again whenever a shader, a pattern or the program changes.
  set(ZEL_GAMEDATA ${CMAKE_SOURCE_DIR}/data/gamedata)
  file(GLOB_RECURSE _zel_shipped_shaders CONFIGURE_DEPENDS ${ZEL_GAMEDATA}/shaders/* ${ZEL_GAMEDATA}/materials/*)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/shadercache.stamp
    BYPRODUCTS ${ZEL_DATA_GEN}/shaders_cache/shipped.dat ${ZEL_DATA_GEN}/shaders_cache/cacheMap.dat
    COMMAND contentgen shaders ${ZEL_GAMEDATA} ${ZEL_DATA_GEN}
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/shadercache.stamp
    DEPENDS contentgen ${_zel_shipped_shaders}
    COMMENT "Building the shipped shader cache in data_gen/"
    VERBATIM)
  add_custom_target(contentgen_data ALL DEPENDS ${CMAKE_BINARY_DIR}/contentgen.stamp
                                                ${CMAKE_BINARY_DIR}/shadercache.stamp)
endif()
