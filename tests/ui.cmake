# The UI's frame on the OpenGL backend reads its back buffer back.
if(TARGET test_ui)
  target_link_libraries(test_ui PRIVATE PkgConfig::EPOXY PkgConfig::SDL2)
endif()
