#!/usr/bin/env bash
# The Windows lane: builds the whole program and its tests with MinGW-w64 on a
# static Qt and runs them under Wine, the program itself on an X server of its
# test's own. Sets up what is missing first: packages, the MinGW libraries
# (kept in build/), the static Qt (kept in ~/.cache/quillmarsh/qt-mingw/).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"

bash scripts/setup.sh --test
JOBS="$jobs" bash scripts/windows_deps.sh
qt="$(JOBS="$jobs" bash scripts/windows_qt.sh)"

cmake --preset windows -DQUILLMARSH_MINGW_QT="$qt"
cmake --build --preset windows -j "$jobs"
# The installer and the portable ZIP, which the lane's installer test runs.
JOBS="$jobs" bash scripts/windows_installer.sh
status=0
ctest --preset windows -j "$jobs" || status=$?

# Wine's server lingers for a few seconds after its last program; the lane
# leaves nothing running behind it.
for prefix in build/windows/wine-prefix build/windows/wine-prefix-desktop \
    build/windows/wine-prefix-installer; do
    [[ -d "$prefix" ]] && WINEPREFIX="$PWD/$prefix" wineserver -w || true
done
exit "$status"
