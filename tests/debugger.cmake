# The debugger window's tests: the GTK layer, the debugger tests' fixtures and an X server
# of their own (Xvfb, through the app tests' helper).
if(TARGET test_debugger AND TARGET zel_platform_debugger)
  target_link_libraries(test_debugger PRIVATE zel_platform_debugger)
  target_sources(test_debugger PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tools/DebuggerTestSupport.cpp
                                       ${CMAKE_CURRENT_SOURCE_DIR}/app/TestXServer.cpp)
  pkg_check_modules(DEBUGGER_TEST_X11 IMPORTED_TARGET x11)
  if(DEBUGGER_TEST_X11_FOUND)
    target_link_libraries(test_debugger PRIVATE PkgConfig::DEBUGGER_TEST_X11)
    target_compile_definitions(test_debugger PRIVATE BRAKMOR_TEST_X11=1)
  endif()
endif()
# Xlib's macros (None, Bool) must not meet the other sources of a batch.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/app/TestXServer.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
