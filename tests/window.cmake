# The window tests push events into SDL's queue themselves.
if(TARGET test_window)
  target_link_libraries(test_window PRIVATE PkgConfig::SDL2)
endif()
