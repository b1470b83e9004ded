#!/usr/bin/env bash
# Installs what the build needs, builds brakmor (release) and runs it on its default data.
# Arguments are passed on to the game, e.g. tools/run-game.sh -dev -s levels/testtrack/testtrack
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/install-deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRAKMOR_TESTS=OFF \
      -DBRAKMOR_UNITY=ON >/dev/null
# brakmor depends on the generated data folder (data_gen/), which this makes first.
cmake --build "$build" --target contentgen_data brakmor
cd "$root/data"
exec "$build/brakmor" "$@"
