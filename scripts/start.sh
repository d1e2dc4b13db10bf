#!/usr/bin/env bash
# Sets up what is missing, builds, and starts Quillmarsh in run/, beside its banner.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target quillmarsh

mkdir -p run
cp build/release/quillmarsh.jpg run/quillmarsh.jpg
cd run
exec ../build/release/bin/quillmarsh
