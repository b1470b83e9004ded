# Sourced by the scripts that use the test build (build/tests): the sanitized build CI runs.
#   test_build_configure        configures build/tests (always: a changed option applies)
#   test_build <targets...>     builds them, JOBS jobs (default: every core)
#   run_test_app <gtest args>   runs test_app from build/tests under the sanitizers' options
# Sets root and build.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/tests"

# Sanitized builds compile at -O1 with line tables, in unity batches, with GoogleTest's
# headers precompiled once and linked by mold (see cmake/BuildSpeed.cmake).
test_build_configure() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DBRAKMOR_SANITIZE=ON -DBRAKMOR_HEAP_SYSTEM_ALLOC=ON -DBRAKMOR_TESTS=ON \
        -DBRAKMOR_UNITY=ON -DBRAKMOR_TEST_PCH=ON >/dev/null
}

test_build() {
  test_build_configure
  cmake --build "$build" -j "${JOBS:-$(nproc)}" ${1+--target "$@"}
}

export ASAN_OPTIONS="abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_test_app() {
  (cd "$build" && ZEL_TEST_DATA="$root/tests/data" ./tests/test_app "$@")
}
