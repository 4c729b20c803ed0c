# Sourced by the shell tests of the built programs.
#
# shell_test_setup NAME makes a scratch directory in $tmp and a trap that, on
# exit, stops the program under test ($pid) and the test's display ($xvfb)
# and removes the directory. fail prints its arguments and exits 1.
#
# start_own_display starts an Xvfb of the test's own on the first free
# display number from 90 up, so that no other test can take the keyboard
# focus, and exports DISPLAY; the Xvfb's process id is left in $xvfb.
shell_test_setup() {
    tmp=$(mktemp -d "/tmp/tavlo-$1-XXXXXX")
    pid=
    xvfb=
    trap shell_test_cleanup EXIT
}

shell_test_cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$tmp"
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

start_own_display() {
    xvfb=
    local n
    for n in $(seq 90 140); do
        [ -e /tmp/.X$n-lock ] && continue
        Xvfb :$n -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb=$!
        export DISPLAY=:$n
        for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
        xdpyinfo >/dev/null 2>&1 && return 0
        kill $xvfb 2>/dev/null || true
        xvfb=
    done
    return 1
}
