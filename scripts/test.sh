#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)
# The real geckodriver of the Firefox lane, built once from Debian's own source and kept in
# the user's cache; the configure step below finds it there.
bash scripts/geckodriver.sh >/dev/null

cmake --preset dev
cmake --build --preset dev --target format-check
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

# The Debian package: built, checked by lintian and apt, unpacked, and its program and launcher
# run through the whole-program tests of the dev build.
JOBS="$jobs" bash scripts/package_test.sh

# Everything once more under the address and undefined-behaviour sanitizers.
cmake --preset ci-sanitize
cmake --build --preset ci-sanitize -j "$jobs"
ctest --preset ci-sanitize -j "$jobs"

# The thread facility and the results file once more under ThreadSanitizer.
cmake --preset ci-thread
cmake --build --preset ci-thread -j "$jobs" --target tsan_tests
ctest --preset ci-thread -j "$jobs" -L tsan

# The parsers of what remote ends and users send, fuzzed for a bounded time each.
bash scripts/fuzz.sh

# The Windows side once more as Windows programs: MinGW-w64, tests under Wine.
bash scripts/windows_lane.sh
