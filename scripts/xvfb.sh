# shellcheck shell=bash
# Sourced, not run. xvfb_start DIR: an X server of the caller's own, on a display number
# that no other server has, told in DIR/display. Leaves its pid in xvfb_pid and its display
# (":N") in xvfb_display; the caller ends it (kill "$xvfb_pid").

xvfb_start() {
    local dir="$1"
    : >"$dir/display"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$dir/display" >/dev/null 2>&1 &
    xvfb_pid=$!
    until [[ -s "$dir/display" ]]; do
        if ! kill -0 "$xvfb_pid" 2>/dev/null; then
            echo "Xvfb did not start" >&2
            return 1
        fi
        sleep 0.1
    done
    # shellcheck disable=SC2034  # the caller's to use
    xvfb_display=:$(head -n 1 "$dir/display")
}
