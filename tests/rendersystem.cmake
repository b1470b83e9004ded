# The renderer tests read OpenGL state back themselves.
if(TARGET test_rendersystem)
  target_link_libraries(test_rendersystem PRIVATE PkgConfig::EPOXY PkgConfig::SDL2)
endif()
# The long shader's compile and link take seconds of processor time and half a GiB of
# memory under the sanitizers: it runs on its own.
zel_test_apart(test_rendersystem LABELS serial TIMEOUT 300 TESTS "ShaderBoundsGlTest.ALongSumLinksOnOpenGl")
