# The collision model tests build bodies in a physics world with the physics tests' helpers.
if(TARGET test_engine)
  target_sources(test_engine PRIVATE ${CMAKE_SOURCE_DIR}/tests/physics/PhysicsTestUtil.cpp)
endif()
