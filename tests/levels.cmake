# The level runs start the game binary of this build on every shipped level.
if(TARGET test_levels AND TARGET brakmor)
  add_dependencies(test_levels brakmor)
  target_compile_definitions(test_levels PRIVATE BRAKMOR_EXE="$<TARGET_FILE:brakmor>")
endif()
