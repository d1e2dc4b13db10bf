#!/usr/bin/env bash
# windows_deps.sh [DIR]: builds, once, the MinGW-w64 libraries that the Windows
# lane links, and installs them under DIR/prefix (default build/mingw-deps):
#   libcurl      static, TLS through Schannel, from Debian's curl source
#   GoogleTest   from Debian's googletest sources in /usr/src/googletest
#   nlohmann-json  header-only: Debian's headers and CMake package, copied
# Each is kept once built, so running this again fetches and builds nothing.
# Needs the packages of `scripts/setup.sh --windows`.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="$(mkdir -p "${1:-$root/build/mingw-deps}" && cd "${1:-$root/build/mingw-deps}" && pwd)"
prefix="$deps/prefix"
toolchain="$root/cmake/mingw-w64.cmake"
jobs="${JOBS:-$(nproc)}"

say() { echo "windows_deps: $*"; }

source "$root/scripts/apt_source.sh"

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

# Debian's curl source, through an apt configuration of our own inside DIR.
fetch_curl_source() {
    local apt="$deps/apt" src="$deps/src"
    rm -rf "$src"
    mkdir -p "$src"
    # A source without deb-src entries fails its part of the update; the
    # download below says whether the mirror that matters answered.
    if ! apt_source_init "$apt"; then
        say "some source lists could not be fetched (see $apt/update.log)"
    fi
    if ! (cd "$src" && apt-get "${apt_options[@]}" -q source curl >"$apt/source.log" 2>&1); then
        tail -n 20 "$apt/source.log" >&2
        say "cannot fetch curl's source from the system's package mirror" >&2
        return 1
    fi
}

build_curl() {
    [[ -e "$deps/curl.done" ]] && return
    say "libcurl: fetching Debian's curl source"
    fetch_curl_source
    local source
    source="$(find "$deps/src" -mindepth 2 -maxdepth 2 -name CMakeLists.txt -path '*/curl-*' -printf '%h\n' | head -n 1)"
    if [[ -z "$source" ]]; then
        say "no curl source tree under $deps/src" >&2
        return 1
    fi
    say "libcurl: building $(basename "$source") for MinGW with Schannel"
    configure_and_install "$source" "$deps/curl-build" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
        -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
        -DCURL_ZLIB=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_DISABLE_LDAP=ON \
        -DENABLE_UNICODE=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
    basename "$source" >"$deps/curl.done"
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

build_curl
build_googletest
copy_json
say "ready in $prefix"
