#!/usr/bin/env bash
# Makes the seeds of the save fuzz target (fuzz/corpus/savegame_load) again from saves the
# game writes now: a save of every shipped level after some play and hostile files made
# from the test track's (tests/app/SaveGameTest.cpp, the save fuzz seeds test), then checks
# them. Run it when the save's records change: that test fails on seeds the game refuses.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/tests"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DBRAKMOR_SANITIZE=ON -DBRAKMOR_HEAP_SYSTEM_ALLOC=ON -DBRAKMOR_TESTS=ON \
        -DBRAKMOR_UNITY=ON -DBRAKMOR_TEST_PCH=ON >/dev/null
fi
cmake --build "$build" -j "${JOBS:-2}" --target test_app contentgen_data
corpus="$root/fuzz/corpus/savegame_load"
mkdir -p "$corpus"
cd "$build"
BRAKMOR_SAVEGAME_SEEDS="$corpus" ZEL_TEST_DATA="$root/tests/data" \
  ASAN_OPTIONS="abort_on_error=1:strict_string_checks=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ./tests/test_app --gtest_filter='SaveGameApp.TheSaveFuzzSeeds*'
ls -l "$corpus"
