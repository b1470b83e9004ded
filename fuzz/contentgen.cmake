# The content generator's recipe reader, seeded with the shipped recipes as well as the
# corpus of broken ones.
zel_fuzz_target(contentgen_recipes zel_contentgen zel_platform_gfx zel_kernel)
get_property(_zel_fuzz_targets GLOBAL PROPERTY ZEL_FUZZ_TARGETS)
if(contentgen_recipes IN_LIST _zel_fuzz_targets)
  zel_fuzz_replay_test(fuzz_replay_contentgen_recipes_shipped contentgen_recipes
                       ${CMAKE_SOURCE_DIR}/code/src/tools/contentgen/recipes)
endif()
