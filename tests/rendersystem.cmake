# The renderer tests read OpenGL state back themselves.
if(TARGET test_rendersystem)
  target_link_libraries(test_rendersystem PRIVATE PkgConfig::EPOXY PkgConfig::SDL2)
endif()
