#!/usr/bin/env bash
# Sets up what is missing, builds, and starts Quillmarsh in run/, beside its banner.
# Firefox comes from Debian; geckodriver, which Debian does not package, is used from PATH
# when there is one, else built once from Debian's own Firefox source (scripts/geckodriver.sh)
# and put first on the program's PATH.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target quillmarsh

if ! command -v geckodriver >/dev/null; then
    echo "start: no geckodriver on PATH; using the one built from Debian's Firefox source" >&2
    geckodriver=$(bash scripts/geckodriver.sh)
    echo "start: geckodriver is $geckodriver" >&2
    PATH="$(dirname "$geckodriver"):$PATH"
fi

mkdir -p run
cp build/release/quillmarsh.jpg run/quillmarsh.jpg
cd run
exec ../build/release/bin/quillmarsh
