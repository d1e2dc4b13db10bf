#!/usr/bin/env bash
# Builds the Debian package and tries it as a user's machine gets it: lintian finds neither
# error nor warning in it, apt resolves its dependencies and brings a terminal with its
# recommends, and unpacked into a temporary root (dpkg -x) it holds no path of this tree, its
# menu entry validates, and its program and launcher pass the whole-program and launcher tests
# against the fixture site. Then, with what apt would bring unpacked beside it, GLib's launcher
# starts the menu entry (gio launch) on an X server of its own: the terminal, the launcher and
# the window come up, and once the program has ended the terminal stays until Return.
# Needs the dev build (build/dev) and what scripts/setup.sh --test installs. Quiet unless it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

log=$(mktemp)
root=$(mktemp -d)
scratch=$(mktemp -d)
source scripts/xvfb.sh
xvfb_pid=
# The menu entry's processes, once known, ended by pid if the test stops early.
started=()
cleanup() {
    if ((${#started[@]} > 0)); then kill "${started[@]}" 2>/dev/null || true; fi
    if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$log" "$root" "$scratch"
}
trap cleanup EXIT
fail() {
    echo "package: $*" >&2
    exit 1
}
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

step apt-get install --simulate -q -o APT::Install-Recommends=true "$deb"
grep -q '^Inst quillmarsh ' "$log" || { cat "$log" >&2; fail "apt would not install it"; }
# What apt would install beside it, this machine's missing dependencies and recommends.
mapfile -t brought < <(sed -n 's/^Inst \([^ ]*\) .*/\1/p' "$log" | grep -vx quillmarsh || true)

# The menu entry runs in a terminal: apt brings one of the recommended, or one is here.
IFS='|' read -ra terminals <<<"$(dpkg-deb -f "$deb" Recommends)"
terminal=
for candidate in "${terminals[@]}"; do
    read -r candidate _ <<<"$candidate"
    if printf '%s\n' "${brought[@]}" | grep -qx "$candidate" ||
        dpkg-query -W -f='${Status}' "$candidate" 2>/dev/null | grep -q 'ok installed'; then
        terminal=$candidate
        break
    fi
done
[[ -n $terminal ]] || fail "apt brings none of the recommended terminals (${terminals[*]})"

step dpkg -x "$deb" "$root"
if grep -rlF "$PWD" "$root"; then
    echo "package: the files above hold a path of $PWD" >&2
    exit 1
fi
step desktop-file-validate "$root/usr/share/applications/quillmarsh.desktop"

QUILLMARSH_E2E_PREFIX="$root/usr" step ctest --preset dev -j "$jobs" -R '^e2e_(gui_test_|launcher_test)'

# What apt would bring, unpacked beside the package: on a machine without a terminal, the
# terminal of the recommends.
if ((${#brought[@]} > 0)); then
    mkdir "$scratch/debs"
    (cd "$scratch/debs" && step apt-get download -q "${brought[@]}")
    for unpacked in "$scratch"/debs/*.deb; do step dpkg -x "$unpacked" "$root"; done
fi

# The menu entry as GLib's launcher starts it, which finds the terminal on PATH and the
# launcher after it; the program shows its window as it does with no geckodriver at hand.
xvfb_start "$scratch"
mkdir "$scratch/home"
menu_env=(env "HOME=$scratch/home" "DISPLAY=$xvfb_display" "PATH=$root/usr/bin:$PATH"
    "XDG_DATA_DIRS=$root/usr/share:/usr/share")
if [[ -d $root/usr/lib/x86_64-linux-gnu ]]; then
    menu_env+=("LD_LIBRARY_PATH=$root/usr/lib/x86_64-linux-gnu")
fi
step "${menu_env[@]}" gio launch "$root/usr/share/applications/quillmarsh.desktop"
xdo() { DISPLAY=$xvfb_display xdotool "$@"; }
parent() { awk '{print $4}' "/proc/$1/stat"; }
# Until the condition holds, a bound of a minute.
within_a_minute() {
    local tries=600
    until "$@"; do
        ((--tries > 0)) || return 1
        sleep 0.1
    done
}
# The first of the windows xdotool lists: read whole, for a pipe that closed early would end
# xdotool with SIGPIPE, a failure under pipefail.
first_window() {
    local windows
    windows=$(xdo search "$@") || return 1
    window=${windows%%$'\n'*}
    [[ -n $window ]]
}
shown() { first_window --onlyvisible --name '^Quillmarsh$'; }
if ! within_a_minute shown; then
    # For the record: what of the package ran, and which windows there were.
    ps -eo pid,ppid,etime,args | grep -F -e "$root" -e "$terminal" | grep -v -e grep >&2 || true
    for shown_window in $(xdo search --onlyvisible --name . 2>/dev/null || true); do
        echo "package: window $shown_window: $(xdo getwindowname "$shown_window" 2>/dev/null)" >&2
    done
    fail "the menu entry showed no window through gio launch and $terminal"
fi
# The window's program, its supervisor, the launcher, the terminal.
program=$(parent "$(xdo getwindowpid "$window")")
launcher=$(parent "$program")
terminal_pid=$(parent "$launcher")
started=("$terminal_pid" "$launcher" "$program")
# A script's name as the kernel keeps it, cut to 15 bytes.
[[ $(cat "/proc/$launcher/comm") == quillmarsh-laun* ]] ||
    fail "the window's program has no launcher above it"
grep -qa "$terminal" "/proc/$terminal_pid/cmdline" || fail "the launcher runs in no $terminal"

# A stop request ends the program; the launcher then waits on the terminal for Return.
kill -TERM "$program"
gone() { ! kill -0 "$1" 2>/dev/null; }
within_a_minute gone "$program" || fail "the program did not end on a stop request"
# Read (syscall 0) on descriptor 0: the launcher waits for a line from the terminal.
reading() {
    local call fd
    gone "$launcher" && return 0
    read -r call fd _ <"/proc/$launcher/syscall" && [[ $call == 0 && $fd == 0x0 ]]
}
within_a_minute reading || fail "the launcher neither ended nor waited for Return"
if gone "$launcher"; then fail "the terminal closed with the program: its trace is gone with it"; fi
first_window --pid "$terminal_pid" || fail "the terminal has no window"
terminal_window=$window
xdo windowfocus --sync "$terminal_window" key Return
within_a_minute gone "$terminal_pid" || fail "the terminal stayed after Return"
started=()
echo "package: $(basename "$deb"): lintian clean, installable with a terminal ($terminal)," \
    "its unpacked program and launcher pass, its menu entry starts through gio launch"
