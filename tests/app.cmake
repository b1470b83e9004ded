# The start-up tests run the game binary itself, headless.
if(TARGET test_app AND TARGET brakmor)
  add_dependencies(test_app brakmor)
  target_compile_definitions(test_app PRIVATE BRAKMOR_EXE="$<TARGET_FILE:brakmor>")
endif()

# The application's frame on the OpenGL backend reads its back buffer back.
if(TARGET test_app)
  target_link_libraries(test_app PRIVATE PkgConfig::EPOXY PkgConfig::SDL2)
  # The display tests run the game on an X server of their own (Xvfb) and ask it about the
  # game's windows through Xlib (support/TestXServer.h); without Xlib they skip.
  target_link_libraries(test_app PRIVATE zel_testplay)
endif()

# The two-copy match and the picture check of every shipped level are game runs: each keeps
# a CTest entry of its own with the label "levels" (ctest -L levels runs them with the level
# runs) and the level runs' bound.
zel_test_apart(test_app LABELS levels TIMEOUT 1500
               TESTS NetworkEndToEnd.BothDriveEachSeesTheOthersTruckAndTheChatCrosses
                     LevelPicture.MainMenu LevelPicture.Combat
                     LevelPicture.Compound LevelPicture.ArenaStartedAlone)

# A mod's particle storm drawn by the game on OpenGL (the software driver): game runs with
# an entry of their own.
zel_test_apart(test_app LABELS levels TIMEOUT 1500
               TESTS ModParticleStorm.EveryFrameDrawsWithinTheBoundsAndQuitEndsWithZero
                     ModParticleStorm.SigtermEndsTheStormWithZero)
