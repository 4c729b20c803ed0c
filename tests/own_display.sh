# Sourced by the shell tests. start_own_display starts an Xvfb of the test's
# own on the first free display number from 90 up, so that no other test can
# take the keyboard focus, and exports DISPLAY; the server's process id is left
# in $xvfb (empty when no display could be started).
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
