# The level tests build volumes and bodies in a physics scene with the level's tables.
if(TARGET test_level)
  target_sources(test_level PRIVATE ${CMAKE_SOURCE_DIR}/tests/physics/PhysicsTestUtil.cpp)
endif()
