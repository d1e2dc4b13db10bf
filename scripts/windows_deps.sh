#!/usr/bin/env bash
# windows_deps.sh [DIR]: builds, once, the MinGW-w64 libraries that the Windows
# lane links, and installs them under DIR/prefix (default build/mingw-deps):
#   GoogleTest   from Debian's googletest sources in /usr/src/googletest
#   nlohmann-json  header-only: Debian's headers and CMake package, copied
# Each is kept once built, so running this again fetches and builds nothing.
# Needs the packages of `scripts/setup.sh --test`.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="$(mkdir -p "${1:-$root/build/mingw-deps}" && cd "${1:-$root/build/mingw-deps}" && pwd)"
prefix="$deps/prefix"
toolchain="$root/cmake/mingw-w64.cmake"
jobs="${JOBS:-$(nproc)}"

say() { echo "windows_deps: $*"; }

configure_and_install() {
    local source="$1" build="$2"
    shift 2
    cmake -S "$source" -B "$build" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        "$@" >"$build.log" 2>&1 ||
        { tail -n 30 "$build.log" >&2; return 1; }
    cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1 ||
        { tail -n 30 "$build.log" >&2; return 1; }
    cmake --install "$build" >>"$build.log" 2>&1 ||
        { tail -n 30 "$build.log" >&2; return 1; }
}

build_googletest() {
    [[ -e "$deps/googletest.done" ]] && return
    say "GoogleTest: building /usr/src/googletest for MinGW"
    # Win32 threads, as the headers assume on Windows; pthreads in the library
    # alone would give two different Mutex layouts.
    configure_and_install /usr/src/googletest "$deps/googletest-build" \
        -Dgtest_disable_pthreads=ON -DBUILD_GMOCK=ON
    touch "$deps/googletest.done"
}

copy_json() {
    [[ -e "$deps/json.done" ]] && return
    # Its CMake package finds the headers relative to itself, so a copy works;
    # /usr/include itself must stay off the cross compiler's path.
    mkdir -p "$prefix/include" "$prefix/share/cmake"
    cp -r /usr/include/nlohmann "$prefix/include/"
    cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
    touch "$deps/json.done"
}

build_googletest
copy_json
say "ready in $prefix"
