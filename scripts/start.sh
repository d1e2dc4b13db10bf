#!/usr/bin/env bash
# Sets up what is missing (scripts/packages/start.txt only), builds the program alone, and
# starts Quillmarsh in run/, beside its banner. Firefox comes from Debian and is all the
# program needs. geckodriver, which Debian does not package, is used from PATH when there is
# one, or the one scripts/geckodriver.sh built before; without either the program drives
# Firefox alone over WebDriver BiDi. JOBS limits the build's parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-$(nproc)}" --target quillmarsh

if ! command -v geckodriver >/dev/null; then
    if geckodriver=$(bash scripts/geckodriver.sh --print-path 2>/dev/null); then
        echo "start: geckodriver is $geckodriver" >&2
        PATH="$(dirname "$geckodriver"):$PATH"
    else
        echo "start: no geckodriver; the program drives Firefox alone" >&2
    fi
fi

mkdir -p run
cp build/release/quillmarsh.jpg run/quillmarsh.jpg
cd run
exec ../build/release/bin/quillmarsh
