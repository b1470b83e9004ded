#!/usr/bin/env bash
# Makes the seeds of the save fuzz target (fuzz/corpus/savegame_load) again from saves the
# game writes now: a save of every shipped level after some play and hostile files made
# from the test track's (tests/app/SaveGameTest.cpp, the save fuzz seeds test), then checks
# them. Run it when the save's records change: that test fails on seeds the game refuses.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/test-build.sh"
JOBS="${JOBS:-2}" test_build test_app contentgen_data
corpus="$root/fuzz/corpus/savegame_load"
mkdir -p "$corpus"
BRAKMOR_SAVEGAME_SEEDS="$corpus" run_test_app --gtest_filter='SaveGameApp.TheSaveFuzzSeeds*'
ls -l "$corpus"
