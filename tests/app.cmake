# The start-up tests run the game binary itself, headless.
if(TARGET test_app AND TARGET brakmor)
  add_dependencies(test_app brakmor)
  target_compile_definitions(test_app PRIVATE BRAKMOR_EXE="$<TARGET_FILE:brakmor>")
endif()
