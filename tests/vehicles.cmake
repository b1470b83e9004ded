# The vehicle tests build bodies in a physics scene with the level's collision table.
if(TARGET test_vehicles)
  target_sources(test_vehicles PRIVATE ${CMAKE_SOURCE_DIR}/tests/physics/PhysicsTestUtil.cpp)
endif()
