# The play-throughs: the game binary of this build played on an X server of the test's own,
# its keys and mouse pressed through XTest (support/PlayedGame.h). Each is a game run with a
# CTest entry of its own, the labels "levels" and "playthrough", and the level runs' bound.
if(TARGET test_playthrough AND TARGET brakmor)
  add_dependencies(test_playthrough brakmor)
  target_compile_definitions(test_playthrough PRIVATE BRAKMOR_EXE="$<TARGET_FILE:brakmor>")
  target_link_libraries(test_playthrough PRIVATE zel_testplay)
endif()
zel_test_apart(test_playthrough LABELS levels playthrough TIMEOUT 1500 TESTS "*")
# The random player: one entry a level, also labelled "random" (ctest -L random); more
# seeds (past about 15 of BRAKMOR_RANDOM_SEEDS) need a longer ctest --timeout.
zel_test_apart(test_playthrough LABELS levels playthrough random TIMEOUT 1500 TESTS "RandomPlayer/RandomPlayerTest.*")
