# The weapon tests fire into a physics scene with the level's collision table.
if(TARGET test_weapons)
  target_sources(test_weapons PRIVATE ${CMAKE_SOURCE_DIR}/tests/physics/PhysicsTestUtil.cpp)
endif()
