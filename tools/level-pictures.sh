#!/usr/bin/env bash
# Writes one picture of every shipped level to docs/pictures/<level>.png: the pictures the
# level picture check (tests/app/LevelPictureTest.cpp) captures and checks, rendered by
# OpenGL on Mesa's software driver. Builds the test build's game and test_app first.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/test-build.sh"
JOBS="${JOBS:-2}" test_build brakmor test_app contentgen_data
mkdir -p "$root/docs/pictures"
BRAKMOR_LEVEL_PICTURES="$root/docs/pictures" run_test_app --gtest_filter='LevelPicture.*:-LevelPicture.ABroken*'
ls -l "$root/docs/pictures"
