#!/usr/bin/env bash
# wine-run.sh PREFIX PROGRAM.exe [ARGS...]: runs a Windows program under Wine
# in PREFIX, which is made on first use. Quiet, and without the Mono and Gecko
# installers that a new prefix would otherwise offer. The prefix gets Wine's
# own fonts and "Courier" and "Courier New" answered by URW's Nimbus Mono PS: a
# stock prefix maps "Courier" to a serif font.
set -euo pipefail

prefix="$1"
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
made="$prefix/.made-with-fonts"

if [[ ! -e "$made" ]]; then
    mkdir -p "$(dirname "$prefix")"
    # ctest starts several programs at once; one of them makes the prefix.
    exec 9>"$prefix.lock"
    flock 9
    if [[ ! -e "$made" ]]; then
        rm -rf "$prefix"
        # Not on the caller's display: making a prefix shows nothing.
        DISPLAY= wine wineboot --init >/dev/null 2>&1
        cp /usr/share/wine/fonts/* "$prefix/drive_c/windows/Fonts/"
        printf '%s\r\n' REGEDIT4 '' \
            '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' \
            '"Courier"="Nimbus Mono PS"' '"Courier New"="Nimbus Mono PS"' \
            >"$prefix/drive_c/fonts.reg"
        DISPLAY= wine regedit /S 'C:\fonts.reg' >/dev/null 2>&1
        wineserver -w
        touch "$made"
    fi
    exec 9>&-
fi

exec wine "$@"
