#!/usr/bin/env bash
# The start command on a machine that has only the start list: in a root of its own that holds
# the files of scripts/packages/start.txt, of what those depend on and of what every Debian
# system has (scripts/package_root.py), `bash scripts/start.sh` finds nothing to install, builds
# the program from a copy of this tree in a clean folder without a compiler warning, and shows
# the window on an X server of this script's own; then the program is asked to stop, and the
# Firefox it would drive answers.
# Prints how much each package list brings. Needs root (chroot, mounts in a namespace of its
# own) and the test list (Xvfb, xdotool, python3). Quiet but for the sizes, unless it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
if ((EUID != 0)); then
    exec sudo JOBS="${JOBS:-}" bash "$0" "$@"
fi
jobs=${JOBS:-$(nproc)}

# Inside the namespace: its mounts go when it ends, however it ends.
if [[ "${1:-}" == --inside ]]; then
    root=$2 display=$3 log=$4
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc"
    mount -t tmpfs tmpfs "$root/tmp"
    chroot "$root" /sbin/ldconfig
    # The packages' files are this machine's own, hard-linked: nothing inside may change them.
    for folder in usr etc; do
        mount --bind "$root/$folder" "$root/$folder"
        mount -o remount,bind,ro "$root/$folder"
    done
    # start.sh ends in an exec of the program, so this pid becomes the program's.
    chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root \
        LANG=C.UTF-8 DISPLAY="$display" JOBS="$jobs" \
        bash -c 'cd /src && exec bash scripts/start.sh' </dev/null >"$log" 2>&1 &
    program=$!
    until DISPLAY=$display xdotool search --onlyvisible --name '^Quillmarsh$' >/dev/null; do
        if ! kill -0 "$program" 2>/dev/null; then
            wait "$program" || true
            cat "$log" >&2
            echo "start list: the start command ended without showing the window" >&2
            exit 1
        fi
        sleep 1
    done
    kill -TERM "$program"
    wait "$program" || true
    # The Firefox that a press starts, found on PATH as the program finds it.
    if ! chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root \
        firefox --version >>"$log" 2>&1; then
        cat "$log" >&2
        echo "start list: no Firefox that starts" >&2
        exit 1
    fi
    exit 0
fi

work=build/start-list
rm -rf "$work"
mkdir -p "$work"
root=$PWD/$work/root
log=$PWD/$work/start.log
python3 scripts/package_root.py "$root" scripts/packages/start.txt scripts/packages/test.txt

# The tree as it is now, tracked and new files alike, without what is built or ignored.
mkdir -p "$root/src"
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [[ -e "$file" ]] && printf '%s\0' "$file"; done |
    tar --null -T - -cf - | tar -C "$root/src" -xf -

source scripts/xvfb.sh
xvfb_pid=
trap '[[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
xvfb_start "$work"

# The X server's abstract socket is reached from the root as well: no network namespace.
unshare --mount --propagation private bash "$0" --inside "$root" "$xvfb_display" "$log"

if grep -q '^setup: installing' "$log"; then
    cat "$log" >&2
    echo "start list: the start command wanted to install more than the start list" >&2
    exit 1
fi
if grep -q 'warning:' "$log"; then
    grep -B 2 -A 8 'warning:' "$log" >&2
    echo "start list: the release build prints a compiler warning" >&2
    exit 1
fi
echo "start list: with it alone the start command builds without a warning and shows the window"
