# The developer tools: the script debugger's core (code/src/tools/ScriptDebugger) and
# later the in-game developer tools. Every source below code/src/tools except the
# content generator's folder, which is a library of its own.
file(GLOB_RECURSE _zel_tools_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/code/src/tools/*.cpp)
list(FILTER _zel_tools_srcs EXCLUDE REGEX "/code/src/tools/contentgen/")
if(_zel_tools_srcs)
  add_library(zel_tools STATIC ${_zel_tools_srcs})
  target_include_directories(zel_tools PUBLIC ${CMAKE_SOURCE_DIR}/code/inc PRIVATE ${CMAKE_SOURCE_DIR}/code/src)
  target_compile_options(zel_tools PRIVATE ${ZEL_WARNINGS})
  target_link_libraries(zel_tools PUBLIC zel_rendersystem zel_script zel_kernel)
  zel_unity_exclude(zel_tools)
  list(PREPEND ZEL_LATER_MODULES tools)
  # The entity framework's animation sequencer opens the pick list.
  zel_link(entities PUBLIC zel_tools)
endif()
