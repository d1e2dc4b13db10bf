#!/usr/bin/env bash
# Installs, only when missing, every Debian package that the build, the program
# and the tests need; with --windows, those of the Windows lane; given package
# names, those instead. Safe to run again; needs root or sudo when anything is
# missing.
set -euo pipefail

packages=(
    # build
    build-essential cmake ninja-build pkg-config
    # a compiler cache: the test command builds the tree in several configurations
    ccache
    # libraries
    qt6-base-dev nlohmann-json3-dev
    # Boost.Beast (header-only): HTTP to the WebDriver server, and the WebSocket of
    # WebDriver BiDi for Firefox without geckodriver
    libboost-dev
    libgtest-dev libgmock-dev googletest
    # banner drawing and the font family "Courier" (URW's Nimbus Mono answers to it)
    imagemagick fonts-urw-base35
    # tests: a real X server, window driving and the clipboard, real W3C WebDriver remote ends
    # (Firefox is driven over Marionette by the tests' own geckodriver, and alone over BiDi)
    xvfb xauth xdotool xclip x11-utils chromium chromium-driver firefox-esr python3
    # the window as a desktop sees it: a window manager, the accessibility bus and a reader
    # of its tree, a Wayland compositor with Qt's client for it; XCB for close requests
    openbox dbus at-spi2-core python3-pyatspi gir1.2-atspi-2.0 weston qt6-wayland libxcb1-dev
    # benchmarks
    python3-selenium hyperfine
    # the format check and the linter
    clang-format clang-tidy
    # the Debian package (scripts/package_test.sh): cpack's dependency list (dpkg-shlibdeps,
    # which needs file), its checks, and the menu entry's
    dpkg-dev file lintian desktop-file-utils
    # fuzzing (scripts/fuzz.sh): clang with libFuzzer and the sanitizer runtimes
    clang libclang-rt-14-dev
)

# The Windows lane: a MinGW-w64 cross compiler, Wine to run what it builds,
# dpkg-dev to unpack Debian's qt6-base source for the MinGW Qt, Debian's
# Qt of the same version for Qt's host tools; for the whole program under Wine
# an X server, window driving and screenshots, Wine's own fonts and URW's
# Nimbus Mono PS for the family "Courier", and ImageMagick for the banner; Boost's
# headers, which serve the MinGW build as they are; NSIS for the per-user installer; the
# compiler cache the Linux lanes use.
windows_packages=(g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev libboost-dev ccache
    qt6-base-dev qt6-base-dev-tools
    xvfb xauth xdotool x11-utils imagemagick python3 fonts-wine fonts-urw-base35
    nsis)

if [[ "${1:-}" == --windows ]]; then
    packages=("${windows_packages[@]}")
elif (($# > 0)); then
    packages=("$@")
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=()
if ((EUID != 0)); then
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# A fresh desktop's own updates may hold apt's lock for a while: wait for it, not fail.
lock=(-o DPkg::Lock::Timeout=600)
"${sudo[@]}" apt-get "${lock[@]}" update -q
"${sudo[@]}" apt-get "${lock[@]}" install -y -q --no-install-recommends "${missing[@]}"
