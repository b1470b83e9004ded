#!/usr/bin/env bash
# Installs what the build needs, builds every test with AddressSanitizer and
# UndefinedBehaviorSanitizer (heaps hand each block to the system allocator so the
# sanitizers see it) and runs them all with CTest, fuzz corpus replays included. Ends with
# the tests skipped by design, counted and named (a skip for want of what the machine
# should offer fails its entry instead), then CTest's closing line again.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/test-build.sh"
bash "$root/tools/install-deps.sh"
test_build
cd "$build"
status=0
ctest --output-on-failure -j "$(nproc)" --timeout 300 | tee ctest-output.txt || status=$?
if [ -f Testing/Temporary/LastTest.log ]; then
  skipped=$(sed -n 's/^\[  SKIPPED \] \([^ ]*\).*/\1/p' Testing/Temporary/LastTest.log | grep -v '^[0-9]' | sort -u || true)
  echo "Tests skipped by design: $(printf '%s' "$skipped" | grep -c . || true)"
  [ -z "$skipped" ] || printf '  %s\n' $skipped
  grep -E '^[0-9]+% tests passed' ctest-output.txt | tail -n 1 || true
fi
exit "$status"
