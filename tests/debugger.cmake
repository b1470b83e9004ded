# The debugger window's tests: the GTK layer, the debugger tests' fixtures and an X server
# of their own (Xvfb, through support/TestXServer.h).
if(TARGET test_debugger AND TARGET zel_platform_debugger)
  target_link_libraries(test_debugger PRIVATE zel_platform_debugger)
  target_sources(test_debugger PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tools/DebuggerTestSupport.cpp)
  target_link_libraries(test_debugger PRIVATE zel_testplay)
endif()
