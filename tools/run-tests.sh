#!/usr/bin/env bash
# Installs what the build needs, builds every test with AddressSanitizer and
# UndefinedBehaviorSanitizer (heaps hand each block to the system allocator so the
# sanitizers see it) and runs them all with CTest, fuzz corpus replays included.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/test-build.sh"
bash "$root/tools/install-deps.sh"
test_build
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 300
