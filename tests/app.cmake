# The start-up tests run the game binary itself, headless.
if(TARGET test_app AND TARGET brakmor)
  add_dependencies(test_app brakmor)
  target_compile_definitions(test_app PRIVATE BRAKMOR_EXE="$<TARGET_FILE:brakmor>")
endif()

# The application's frame on the OpenGL backend reads its back buffer back.
if(TARGET test_app)
  target_link_libraries(test_app PRIVATE PkgConfig::EPOXY PkgConfig::SDL2)
endif()
