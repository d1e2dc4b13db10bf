#!/usr/bin/env bash
# windows_installer.sh: the per-user Windows installer (NSIS, through CPack) and the portable
# ZIP of the same files, from the Windows lane's build in build/windows, into
# build/windows-installer/:
#   quillmarsh-VERSION-win64.exe  installs into %LOCALAPPDATA%\Programs\Quillmarsh, no
#                                 administrator rights; /S installs silently
#   quillmarsh-VERSION-win64.zip  the same files in one folder that runs where it is put
# Run after the lane's set-up (scripts/windows_lane.sh does both); what the lane has built
# is not built again.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"
build=build/windows
out=build/windows-installer

say() { echo "windows_installer: $*" >&2; }

if [[ ! -e "$build/CPackConfig.cmake" ]]; then
    qt="$(bash scripts/windows_qt.sh --print-path)" ||
        { say "no MinGW Qt yet: bash scripts/windows_lane.sh sets the lane up"; exit 1; }
    cmake --preset windows -DQUILLMARSH_MINGW_QT="$qt" >/dev/null
fi
cmake --build --preset windows -j "$jobs" --target quillmarsh quillmarsh-launcher quillmarsh_banner

rm -rf "$out"
mkdir -p "$out"
log="$out/cpack.log"
cpack --config "$build/CPackConfig.cmake" -B "$out/cpack" >"$log" 2>&1 ||
    { tail -n 30 "$log" >&2; say "cpack failed (see $log)"; exit 1; }
mv "$out"/cpack/quillmarsh-*-win64.exe "$out"/cpack/quillmarsh-*-win64.zip "$out/"
rm -rf "$out/cpack"
say "wrote $(cd "$out" && echo quillmarsh-*-win64.exe quillmarsh-*-win64.zip) in $out"
