# The character tests walk controllers over physics scenes with the level's collision table.
if(TARGET test_Ondrava)
  target_sources(test_Ondrava PRIVATE ${CMAKE_SOURCE_DIR}/tests/physics/PhysicsTestUtil.cpp)
endif()
