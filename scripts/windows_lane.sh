#!/usr/bin/env bash
# The Windows lane: builds support/, webdriver/ and the results file with
# MinGW-w64 and runs their tests, and the Windows tests, under Wine. Sets up
# what is missing first (packages, then the MinGW libraries, kept in build/).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"

bash scripts/setup.sh --windows
JOBS="$jobs" bash scripts/windows_deps.sh

cmake --preset windows
cmake --build --preset windows -j "$jobs"
status=0
ctest --preset windows -j "$jobs" || status=$?

# Wine's server lingers for a few seconds after its last program; the lane
# leaves nothing running behind it.
WINEPREFIX="$PWD/build/windows/wine-prefix" wineserver -w || true
exit "$status"
