# The script debugger's window: GTK 3 and GtkSourceView 4 on a thread of their own. Nothing
# above this layer sees a GTK header.
#
# The game does not link it: it loads it as a module (libbrakmor_debugger.so, beside the
# executable) when the debugger first opens, so that a start loads none of the toolkit's
# libraries (tools/DebuggerModule.h). The module takes the engine's functions from the
# executable, which exports the zel namespace for it. The window's tests link the same
# objects as a static library.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(GTKSOURCEVIEW4 REQUIRED IMPORTED_TARGET gtksourceview-4)
pkg_check_modules(DEBUGGER_X11 REQUIRED IMPORTED_TARGET x11)
file(GLOB_RECURSE _zel_debugger_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/code/src/platform/debugger/*.cpp)
if(_zel_debugger_srcs)
  # Compiled once, position-independent, for the module and the tests' library alike.
  add_library(zel_platform_debugger_objs OBJECT ${_zel_debugger_srcs})
  set_target_properties(zel_platform_debugger_objs PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(zel_platform_debugger_objs PUBLIC ${CMAKE_SOURCE_DIR}/code/inc
                                                        PRIVATE ${CMAKE_SOURCE_DIR}/code/src)
  target_compile_options(zel_platform_debugger_objs PRIVATE ${ZEL_WARNINGS})
  target_link_libraries(zel_platform_debugger_objs PUBLIC zel_tools zel_kernel PkgConfig::GTK3
                        PkgConfig::GTKSOURCEVIEW4 PkgConfig::DEBUGGER_X11)
  zel_unity_exclude(zel_platform_debugger_objs)

  add_library(zel_platform_debugger STATIC)
  target_link_libraries(zel_platform_debugger PUBLIC zel_platform_debugger_objs)

  # The module links the toolkit only; every engine symbol it uses is left for the loader
  # to find in the executable.
  add_library(brakmor_debugger MODULE $<TARGET_OBJECTS:zel_platform_debugger_objs>)
  set_target_properties(brakmor_debugger PROPERTIES PREFIX "lib" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_link_libraries(brakmor_debugger PRIVATE PkgConfig::GTK3 PkgConfig::GTKSOURCEVIEW4 PkgConfig::DEBUGGER_X11)
  # The loader's one name for it.
  target_compile_definitions(zel_tools PRIVATE ZEL_DEBUGGER_MODULE_FILE="$<TARGET_FILE_NAME:brakmor_debugger>")
endif()
