# Sourced by the scripts that build a tool once into the user's cache
# (geckodriver.sh, windows_qt.sh). They set `name` and `cache` before sourcing
# it, and define `cached` (prints what is kept and succeeds, or fails) before
# calling cached_build_begin.

say() { echo "$name: $*" >&2; }

# fail STEP LOG: the log's tail, then one line naming the step.
fail() {
    [[ -f "$2" ]] && tail -n 30 "$2" >&2
    say "$1 failed (log: $2)"
    exit 1
}

# cached_build_begin ARGS: answers --print-path, ends the script when the build
# is kept already, or takes the lock (one build at a time) and returns to build.
cached_build_begin() {
    if [[ "${1:-}" == --print-path ]]; then
        cached
        exit
    elif (($# > 0)); then
        echo "usage: $0 [--print-path]" >&2
        exit 2
    fi
    cached && exit 0
    mkdir -p "$cache"
    exec 9>"$cache/lock"
    if ! flock -n 9; then
        say "waiting for another build to finish"
        flock 9
    fi
    # A run that waited finds the other's build.
    cached && exit 0
    return 0
}
