#!/usr/bin/env bash
# Installs what the build needs, builds every test with AddressSanitizer and
# UndefinedBehaviorSanitizer (heaps hand each block to the system allocator so the
# sanitizers see it) and runs them all with CTest, fuzz corpus replays included.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/install-deps.sh"
build="$root/build/tests"
jobs="$(nproc)"
# Sanitized builds compile at -O1 with line tables, in unity batches, with GoogleTest's
# headers precompiled once and linked by mold (see cmake/BuildSpeed.cmake).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DBRAKMOR_SANITIZE=ON -DBRAKMOR_HEAP_SYSTEM_ALLOC=ON -DBRAKMOR_TESTS=ON \
      -DBRAKMOR_UNITY=ON -DBRAKMOR_TEST_PCH=ON >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS="abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 300
