#!/usr/bin/env bash
# Installs the Debian packages that the build, the game and the tests need.
# Packages already installed are skipped; apt-get update runs at most once.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config mold
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # engine dependencies
  zlib1g-dev libxml2-dev liblua5.1-0-dev libsdl2-dev
  # crash reports: symbolised stacks
  libdw-dev libunwind-dev
  # test-only references: big numbers and math
  libgmp-dev libglm-dev
  # benchmarks only
  libenet-dev
)

# Each later subsystem lists its packages in tools/deps/<name>.txt, one per line.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
for list in "$root"/tools/deps/*.txt; do
  [ -f "$list" ] || continue
  while read -r p _; do
    case "$p" in ''|'#'*) continue ;; esac
    PACKAGES+=("$p")
  done < "$list"
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
