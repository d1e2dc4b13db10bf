#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --test
jobs=$(nproc)
# The tests mostly wait for browsers: on a small machine more of them run than it has cores.
test_jobs=$((jobs > 4 ? jobs : 4))
# Where the time goes, for a run that comes near its limit.
lap() { echo "test: $1 at $((SECONDS / 60)) min $((SECONDS % 60)) s" >&2; }

# The Windows lane's MinGW libraries and static Qt are most of a cold run's compiling. They
# build at the lowest priority beside the Linux lanes, whose tests mostly wait for browsers,
# and the lane waits for them; with both kept already this ends at once.
mkdir -p build
windows_log=build/windows-prebuild.log
# A process group of its own (job control, for this one job), so that a failing step ends
# all of it; the same session, so that its priority counts against the tests' (a session
# of its own would be a scheduling group of its own, as busy as theirs).
set -m
JOBS="$jobs" nice -n 19 bash -c \
    'bash scripts/windows_deps.sh && bash scripts/windows_qt.sh' </dev/null >"$windows_log" 2>&1 &
windows_prebuild=$!
set +m
trap 'kill -- -"$windows_prebuild" 2>/dev/null || true' EXIT
# The real geckodriver of the Firefox lane, built once from Debian's own source and kept in
# the user's cache; the configure step below finds it there.
bash scripts/geckodriver.sh >/dev/null

cmake --preset dev
cmake --build --preset dev --target format-check
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$test_jobs"
lap "the dev lane"

# The start command with the start list alone, in a root of its own: its release build from a
# clean folder prints no compiler warning, and the window shows.
JOBS="$jobs" bash scripts/start_list_test.sh
lap "the start list"

# The build as a newcomer runs it: CMake's default generator (Makefiles) in parallel, from a
# clean folder. Make, unlike Ninja, needs a target to order a file one folder makes for another.
makefiles=build/makefiles
rm -rf "$makefiles"
if ! { cmake -S . -B "$makefiles" -G "Unix Makefiles" && cmake --build "$makefiles" -j "$jobs"; } \
    >"$makefiles.log" 2>&1; then
    tail -n 30 "$makefiles.log" >&2
    echo "test: the Makefiles build from a clean folder failed (log: $makefiles.log)" >&2
    exit 1
fi
lap "the Makefiles build"

# The Debian package: built, checked by lintian and apt, unpacked, and its program and launcher
# run through the whole-program tests of the dev build.
JOBS="$jobs" bash scripts/package_test.sh
lap "the package"

# Everything once more under the address and undefined-behaviour sanitizers.
cmake --preset ci-sanitize
cmake --build --preset ci-sanitize -j "$jobs"
ctest --preset ci-sanitize -j "$test_jobs"
lap "the sanitizer lane"

# The thread facility and the results file once more under ThreadSanitizer.
cmake --preset ci-thread
cmake --build --preset ci-thread -j "$jobs" --target tsan_tests
ctest --preset ci-thread -j "$test_jobs" -L tsan
lap "the ThreadSanitizer lane"

# The parsers of what remote ends and users send, fuzzed for a bounded time each.
bash scripts/fuzz.sh
lap "fuzzing"

# The Windows side once more as Windows programs: MinGW-w64, tests under Wine.
if ! wait "$windows_prebuild"; then
    tail -n 30 "$windows_log" >&2
    echo "test: the Windows lane's libraries or Qt did not build (log: $windows_log)" >&2
    exit 1
fi
trap - EXIT
cat "$windows_log"
bash scripts/windows_lane.sh
lap "the Windows lane"
