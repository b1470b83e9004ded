#!/usr/bin/env bash
# Writes one picture of every shipped level to docs/pictures/<level>.png: the pictures the
# level picture check (tests/app/LevelPictureTest.cpp) captures and checks, rendered by
# OpenGL on Mesa's software driver. Builds the test build's game and test_app first.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/tests"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DBRAKMOR_SANITIZE=ON -DBRAKMOR_HEAP_SYSTEM_ALLOC=ON -DBRAKMOR_TESTS=ON \
        -DBRAKMOR_UNITY=ON -DBRAKMOR_TEST_PCH=ON >/dev/null
fi
cmake --build "$build" -j "${JOBS:-2}" --target brakmor test_app contentgen_data
mkdir -p "$root/docs/pictures"
cd "$build"
BRAKMOR_LEVEL_PICTURES="$root/docs/pictures" ZEL_TEST_DATA="$root/tests/data" \
  ASAN_OPTIONS="abort_on_error=1:strict_string_checks=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ./test_app --gtest_filter='LevelPicture.*:-LevelPicture.ABroken*'
ls -l "$root/docs/pictures"
