# The content generator: the game's own generated images (a library the tests compare
# with the files in data/, and the program "contentgen <data folder>" that writes them).
zel_module(contentgen tools/contentgen)
zel_link(contentgen PUBLIC zel_platform_gfx zel_kernel)
if(TARGET zel_contentgen)
  add_executable(contentgen ${CMAKE_SOURCE_DIR}/code/src/main/ContentGenMain.cpp)
  target_link_libraries(contentgen PRIVATE zel_contentgen zel_platform_gfx zel_kernel)
  target_compile_options(contentgen PRIVATE ${ZEL_WARNINGS})
  list(PREPEND ZEL_LATER_MODULES contentgen)
endif()
