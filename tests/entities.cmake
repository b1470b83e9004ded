# The debug sweeps are tested in a physics world made with the physics tests' helpers.
if(TARGET test_entities)
  target_sources(test_entities PRIVATE ${CMAKE_SOURCE_DIR}/tests/physics/PhysicsTestUtil.cpp)
endif()
