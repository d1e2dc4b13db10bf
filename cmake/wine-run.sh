#!/usr/bin/env bash
# wine-run.sh PREFIX PROGRAM.exe [ARGS...]: runs a Windows program under Wine
# in PREFIX, which is made on first use. Quiet, and without the Mono and Gecko
# installers that a new prefix would otherwise offer.
set -euo pipefail

prefix="$1"
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

if [[ ! -e "$prefix/.made" ]]; then
    mkdir -p "$(dirname "$prefix")"
    # ctest starts several programs at once; one of them makes the prefix.
    exec 9>"$prefix.lock"
    flock 9
    if [[ ! -e "$prefix/.made" ]]; then
        rm -rf "$prefix"
        wine wineboot --init >/dev/null 2>&1
        wineserver -w
        touch "$prefix/.made"
    fi
    exec 9>&-
fi

exec wine "$@"
