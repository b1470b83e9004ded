# Texture loading: TGA and JPEG through the texture manager against stb_image alone on
# the same files, and DDS uploads on the null and OpenGL devices against plain copies and
# bare OpenGL uploads of the same bytes.
if(TARGET zel_rendersystem)
  pkg_check_modules(STB_BENCH REQUIRED IMPORTED_TARGET stb)
  add_executable(bench_textures ${CMAKE_CURRENT_SOURCE_DIR}/TextureBench.cpp)
  target_link_libraries(bench_textures PRIVATE ${ZEL_ALL_LIBS} zel_benchsupport PkgConfig::STB_BENCH PkgConfig::EPOXY PkgConfig::SDL2)
  target_compile_options(bench_textures PRIVATE ${ZEL_WARNINGS})
endif()
