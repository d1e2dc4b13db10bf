#!/usr/bin/env bash
# Builds the Debian package and tries it as a user's machine gets it: lintian finds neither
# error nor warning in it, apt resolves its dependencies, and unpacked into a temporary root
# (dpkg -x) it holds no path of this tree, its menu entry validates, and its program and
# launcher pass the whole-program and launcher tests against the fixture site.
# Needs the dev build (build/dev) and what scripts/setup.sh --test installs. Quiet unless it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

log=$(mktemp)
root=$(mktemp -d)
trap 'rm -rf "$log" "$root"' EXIT
step() {
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        echo "package: failed: $*" >&2
        exit 1
    fi
}

rm -f build/package/quillmarsh_*.deb
step cmake --preset package
step cmake --build --preset package -j "$jobs"
step cpack --preset package
debs=(build/package/quillmarsh_*.deb)
deb=$PWD/${debs[0]}

# Run as root in CI, where lintian says so on stderr; only its tags count.
step lintian --fail-on error,warning "$deb"
if grep -v '^running with root privileges' "$log" | grep -q .; then
    cat "$log" >&2
    echo "package: lintian has tags for $deb" >&2
    exit 1
fi

step apt-get install --simulate -q "$deb"
grep -q '^Inst quillmarsh ' "$log" || { cat "$log" >&2; echo "package: apt would not install it" >&2; exit 1; }

# The menu entry runs in a terminal: the package asks for one.
recommends=$(dpkg-deb -f "$deb" Recommends)
[[ "$recommends" == "x-terminal-emulator" ]] || {
    echo "package: Recommends is \"$recommends\", not x-terminal-emulator" >&2
    exit 1
}

step dpkg -x "$deb" "$root"
if grep -rlF "$PWD" "$root"; then
    echo "package: the files above hold a path of $PWD" >&2
    exit 1
fi
step desktop-file-validate "$root/usr/share/applications/quillmarsh.desktop"

QUILLMARSH_E2E_PREFIX="$root/usr" step ctest --preset dev -j "$jobs" -R '^e2e_(gui_test_|launcher_test)'
echo "package: $(basename "$deb"): lintian clean, installable, its unpacked program and launcher pass"
