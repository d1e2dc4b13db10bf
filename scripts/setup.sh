#!/usr/bin/env bash
# Installs, only when missing, the Debian packages that building and running the program need
# (scripts/packages/start.txt); with --test, also those that the tests, the benchmarks, the
# package check, fuzzing and the Windows lane add (scripts/packages/test.txt); given package
# names, those instead. Safe to run again; needs root or sudo when anything is missing.
set -euo pipefail
lists="$(dirname "$0")/packages"

# A list file: one package a line, '#' comments.
read_list() {
    awk '{ sub(/#.*/, "") } NF { print $1 }' "$lists/$1"
}

if [[ "${1:-}" == --test ]]; then
    mapfile -t packages < <(read_list start.txt; read_list test.txt)
elif (($# > 0)); then
    packages=("$@")
else
    mapfile -t packages < <(read_list start.txt)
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
