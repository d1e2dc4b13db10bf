#!/usr/bin/env bash
# windows_qt.sh [--print-path]: builds Qt's qtbase as static MinGW-w64
# libraries from Debian's own qt6-base source (Debian's patches applied), with
# Debian's Qt of the same version as the host tools (moc, uic, rcc). Prints
# the installed prefix as the last line on stdout; progress goes to stderr,
# one line per step, and a failure ends with one line naming the step and its
# log.
#
# The prefix is kept under ${XDG_CACHE_HOME:-~/.cache}/quillmarsh/qt-mingw/,
# named after the source version and a digest of the configure options, the
# toolchain and the compiler, so that only a change of one of them builds it
# again, from any checkout.
#   --print-path  print the cached prefix, or fail, without building
# JOBS limits the build's parallelism (default: every core).
# Needs the packages of `scripts/setup.sh --test`.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quillmarsh/qt-mingw"
# Download, tree and build folder; a failed run leaves them, so the next one
# downloads nothing again.
work="$cache/work"
jobs="${JOBS:-$(nproc)}"
mingw=x86_64-w64-mingw32
host_cmake=/usr/lib/x86_64-linux-gnu/cmake

name=windows_qt
source "$root/scripts/cached_build.sh"

# Debian's host Qt: the source must be of the same version.
version="$(dpkg-query -W -f='${db:Status-Abbrev} ${source:Version}' qt6-base-dev-tools 2>/dev/null |
    sed -n 's/^ii  *//p')"
if [[ -z "$version" ]]; then
    say "qt6-base-dev-tools is not installed (scripts/setup.sh --test)"
    exit 1
fi

# What the libraries link and what they leave out. Tablet events: Debian's
# source drops the Wacom headers that the windows plugin includes.
# DirectWrite 3: 6.4 fails to link the windows plugin with it on and Direct2D
# off; text then goes through the GDI font database.
options=(
    -release -static -xplatform win32-g++
    -nomake examples -nomake tests
    -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre -qt-doubleconversion
    -no-opengl -no-dbus -no-icu -no-fontconfig -no-pkg-config -no-zstd
    -no-feature-network -no-feature-sql -no-feature-xml -no-feature-testlib
    -no-feature-printsupport -no-feature-concurrent -no-feature-vulkan
    -no-feature-tabletevent -no-feature-directwrite3
)

# The lane's own compilers and search rules; the cache is named after its lines other than
# comments.
toolchain="$root/cmake/mingw-w64-toolchain.cmake"
toolchain_text="$(grep -v -e '^#' -e '^$' "$toolchain")"$'\n'

compiler="$($mingw-g++-posix --version 2>/dev/null | head -n 1 || true)"
digest="$(printf '%s\n' "${options[*]}" "$toolchain_text" "$compiler" | sha256sum | cut -c 1-12)"
prefix="$cache/${version//[:~]/_}-$digest"

cached() {
    [[ -e "$prefix/.done" ]] || return 1
    echo "$prefix"
}

cached_build_begin "$@"

mkdir -p "$work"
source "$root/scripts/apt_source.sh"
say "source: qt6-base $version from the system's package mirror"
# A source without deb-src entries fails its part of the update; the download
# below says whether the mirror that matters answered.
apt_source_init "$work/apt" || true
log="$work/source.log"
mkdir -p "$work/download"
# apt skips files already downloaded whose checksums match.
(cd "$work/download" &&
    apt-get "${apt_options[@]}" -q source --download-only "qt6-base=$version" >"$log" 2>&1) ||
    fail "source: downloading qt6-base $version" "$log"
dsc="$(find "$work/download" -maxdepth 1 -name 'qt6-base_*.dsc' | head -n 1)"
[[ -n "$dsc" ]] || fail "source: no .dsc in the download" "$log"
tree="$work/tree"
rm -rf "$tree"
dpkg-source -x "$dsc" "$tree" >>"$log" 2>&1 || fail "source: unpacking with Debian's patches" "$log"

# A folder configured before keeps old feature values in its cache; the
# prefix counts only once it is marked done.
build="$work/build"
rm -rf "$build" "$prefix"
mkdir -p "$build"

say "configuring (static, win32-g++)"
log="$work/configure.log"
(cd "$build" && "$tree/configure" -prefix "$prefix" "${options[@]}" \
    -qt-host-path /usr -- \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" >"$log" 2>&1) ||
    fail "configuring" "$log"

say "building ($jobs jobs)"
log="$work/build.log"
cmake --build "$build" --parallel "$jobs" >"$log" 2>&1 || fail "building" "$log"

log="$work/install.log"
cmake --install "$build" >"$log" 2>&1 || fail "installing" "$log"
touch "$prefix/.done"

# Download, tree and build come to some 2 GB; the cache keeps only the prefix.
rm -rf "$work"
say "built from qt6-base $version"
echo "$prefix"
