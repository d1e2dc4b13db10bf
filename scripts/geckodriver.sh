#!/usr/bin/env bash
# geckodriver.sh [--print-path]: builds Mozilla's geckodriver from Debian's own
# source package of firefox-esr, which carries geckodriver with every crate it
# needs, so the build needs nothing but the system's package mirror. Prints the
# binary's path as the last line on stdout; progress goes to stderr.
#
# The source is the installed firefox-esr's own version when the mirror serves
# it, else the newest version it does serve (geckodriver speaks to Firefox over
# Marionette, which a newer ESR still speaks). The binary is kept by source
# version under ${XDG_CACHE_HOME:-~/.cache}/quillmarsh/geckodriver/; which one
# serves the installed firefox-esr is packaging/cached-geckodriver's rule, the
# installed program's launcher's too. A run with only another version's build
# kept reads the mirror's lists again and builds the installed version's own
# once the mirror serves it.
#   --print-path  print the cached binary's path, or fail, without building
# CARGO_BUILD_JOBS limits the build's parallelism (default: every core).
# Installs rustc-web, cargo-web and xz-utils through scripts/setup.sh when missing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quillmarsh/geckodriver"
# Downloads, the extracted tree and cargo's target; a failed run leaves them, so
# the next one downloads nothing again.
work="$cache/work"

name=geckodriver
source "$root/scripts/cached_build.sh"

installed="$(dpkg-query -W -f='${db:Status-Abbrev} ${source:Version}' firefox-esr 2>/dev/null |
    sed -n 's/^ii  *//p')"
# Which source version was built for this installed firefox-esr ("none" when
# there is none), for when its own version could not be fetched.
chosen_file="$cache/built-for-${installed:-none}"

# A build run goes on unless the installed version's own build is kept.
own=--own
[[ "${1:-}" == --print-path ]] && own=""
# Which geckodriver a path holds and the source it was built from, on the error output:
# that changes with the machine, so the script says it rather than the README.
tell_version() {
    say "$("$1" --version 2>/dev/null | head -n 1), built from the firefox-esr source $(basename "$(dirname "$1")")"
}
cached() {
    local path
    path="$(sh "$root/packaging/cached-geckodriver" $own)" || return 1
    [[ -n "$own" ]] && tell_version "$path"
    echo "$path"
}

cached_build_begin "$@"

# Uses the build of a version already kept for the installed firefox-esr.
keep() {
    echo "$1" >"$chosen_file.new"
    mv -f "$chosen_file.new" "$chosen_file"
    say "for firefox-esr ${installed:-none}: the build from firefox-esr $1"
    tell_version "$cache/$1/geckodriver"
    echo "$cache/$1/geckodriver"
    exit 0
}

mkdir -p "$work"

source "$root/scripts/apt_source.sh"
say "source: reading the mirror's source lists"
# A source without deb-src entries fails its part of the update; the download
# below says whether the mirror that matters answered.
apt_source_init "$work/apt" || true

# Candidates: the installed version when the lists name it, then every version
# they name, newest first.
listed=()
while read -r version; do
    i=${#listed[@]}
    while ((i > 0)) && dpkg --compare-versions "$version" gt "${listed[i - 1]}"; do
        listed[i]="${listed[i - 1]}"
        i=$((i - 1))
    done
    listed[i]="$version"
done < <(apt-cache "${apt_options[@]}" showsrc firefox-esr 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
candidates=()
for version in "${listed[@]}"; do
    [[ "$version" == "$installed" ]] && candidates=("$installed" "${candidates[@]}")
    [[ "$version" == "$installed" ]] || candidates+=("$version")
done
# No lists (the mirror did not answer): the build kept for it, else its own source.
if ((${#candidates[@]} == 0)); then
    own="" && fallback="$(cached)" && keep "$(basename "$(dirname "$fallback")")"
    [[ -n "$installed" ]] && candidates=("$installed")
fi
((${#candidates[@]} > 0)) || fail "source: no firefox-esr source listed" "$work/apt/update.log"

# apt skips files already downloaded whose checksums match.
log="$work/source.log"
: >"$log"
mkdir -p "$work/download"
version=""
for candidate in "${candidates[@]}"; do
    # One built already needs no download.
    [[ -x "$cache/$candidate/geckodriver" ]] && keep "$candidate"
    if (cd "$work/download" &&
        apt-get "${apt_options[@]}" -q source --download-only "firefox-esr=$candidate" >>"$log" 2>&1); then
        version="$candidate"
        break
    fi
done
[[ -n "$version" ]] || fail "source: downloading firefox-esr (tried ${candidates[*]})" "$log"
upstream="${version#*:}"
upstream="${upstream%-*}"
tarball="$work/download/firefox-esr_$upstream.orig.tar.xz"
[[ -f "$tarball" ]] || fail "source: no $(basename "$tarball") in the download" "$log"
if [[ "$version" == "$installed" ]]; then
    say "source: firefox-esr $version, the installed version"
else
    say "source: firefox-esr $version (the installed ${installed:-none} is not served)"
fi

log="$work/setup.log"
# Debian's rustc-web and cargo-web: bookworm's own rustc is too old for
# geckodriver, and these two conflict with it.
say "toolchain: rustc-web and cargo-web"
for package in rustc cargo; do
    if dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null | grep -q '^ii'; then
        echo "Debian's $package is installed; cargo-web and rustc-web replace it" >"$log"
        fail "toolchain" "$log"
    fi
done
# xz-utils for the source tarball, which a system with the start list alone may lack.
bash "$root/scripts/setup.sh" rustc-web cargo-web xz-utils >"$log" 2>&1 || fail "toolchain" "$log"

# Only geckodriver's part of the tree and the vendored crates (434 MB).
say "extracting geckodriver's part of the source"
log="$work/extract.log"
tree="$work/tree"
rm -rf "$tree"
mkdir -p "$tree"
# Its one folder, after an entry "./".
top="$(tar -tJf "$tarball" 2>"$log" | awk -F/ '$1 != "." && $1 != "" { print $1; exit }' || true)"
[[ -n "$top" ]] || fail "extracting" "$log"
paths=(Cargo.toml Cargo.lock .cargo third_party/rust build/rust testing/geckodriver
    testing/webdriver testing/mozbase/rust intl/icu_segmenter_data)
tar -xJf "$tarball" -C "$tree" --strip-components=1 "${paths[@]/#/$top/}" >>"$log" 2>&1 ||
    fail "extracting" "$log"

# A workspace of geckodriver alone, its crates from third_party/rust.
say "preparing a geckodriver-only cargo workspace"
log="$work/prepare.log"
python3 - "$tree" >"$log" 2>&1 <<'EOF' || fail "preparing the workspace" "$log"
import pathlib
import re
import sys

tree = pathlib.Path(sys.argv[1])

# Made to be used as it is: its preprocessor lines are comments to cargo, and
# the section left with "@...@" in its name names a source nothing uses.
config = (tree / ".cargo/config.toml.in").read_text()
if not re.search(r'(?m)^\[source\.vendored-sources\]\ndirectory = "third_party/rust"$', config):
    sys.exit(".cargo/config.toml.in no longer names third_party/rust as its vendored crates")
(tree / ".cargo/config.toml").write_text(config)

# Members to geckodriver alone; [patch] entries whose path was not extracted
# commented out.
workspace = tree / "Cargo.toml"
lines = workspace.read_text().splitlines(keepends=True)
out, section, skipping = [], "", False
for line in lines:
    stripped = line.strip()
    if skipping:
        if stripped.startswith("]"):
            skipping = False
        continue
    if stripped.startswith("["):
        section = stripped
    if section == "[workspace]" and re.match(r"members\s*=", stripped):
        out.append('members = ["testing/geckodriver"]\n')
        skipping = "]" not in stripped
        continue
    path = re.search(r'path\s*=\s*"([^"]+)"', line)
    if section.startswith("[patch") and path and not (tree / path.group(1)).exists():
        out.append("# " + line)
        continue
    out.append(line)
workspace.write_text("".join(out))

manifest = tree / "testing/geckodriver/Cargo.toml"
text = manifest.read_text()
dropped = re.sub(r"(?m)^mozilla-central-workspace-hack\s*=.*\n", "", text)
if dropped == text:
    print("geckodriver's Cargo.toml names no mozilla-central-workspace-hack")
manifest.write_text(dropped)
EOF

# Debian's toolchain only: /usr/bin alone on PATH and RUSTC named, so that a
# rustup toolchain on the caller's PATH is never used, and a CARGO_HOME of our
# own.
say "building geckodriver (cargo, ${CARGO_BUILD_JOBS:-$(nproc)} jobs)"
log="$work/build.log"
(cd "$tree" && env -i PATH=/usr/bin:/bin HOME="$HOME" LANG=C.UTF-8 \
    RUSTC=/usr/bin/rustc CARGO_HOME="$work/cargo-home" CARGO_TARGET_DIR="$work/target" \
    CARGO_BUILD_JOBS="${CARGO_BUILD_JOBS:-$(nproc)}" \
    cargo build --release --offline -p geckodriver >"$log" 2>&1) ||
    fail "building" "$log"

log="$work/install.log"
mkdir -p "$cache/$version"
strip -o "$cache/$version/geckodriver.new" "$work/target/release/geckodriver" >"$log" 2>&1 ||
    fail "stripping" "$log"
mv -f "$cache/$version/geckodriver.new" "$cache/$version/geckodriver"

# The download, the tree and cargo's target come to some 1.5 GB; the cache
# keeps only the binary.
rm -rf "$work"
keep "$version"
