# The logic tests drive the network system through the transport tests' fault-injecting
# socket layer and fake clock.
if(TARGET test_logic)
  target_sources(test_logic PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/net/NetTestSupport.cpp)
endif()
