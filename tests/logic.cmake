# The logic tests drive the network system through the transport tests' fault-injecting
# socket layer and fake clock.
if(TARGET test_logic)
  target_sources(test_logic PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/net/NetTestSupport.cpp)
endif()
# The ten-minute lossy matches (simulated time): entries of their own, labelled "long"
# ("ctest -L long" runs them alone).
zel_test_apart(test_logic LABELS long TIMEOUT 900
               TESTS NetworkSystemTest.AFourPlayerMatchHoldsTenMinutesAtAFifthLostBothWays
                     Matches/NetworkLossyMatchTest.*)
