#!/bin/sh
# Runs a test binary in a network namespace of its own when the machine
# allows it, so that the server's fixed port 7000 is private to that run;
# otherwise runs it directly (CTest's port7000 lock still keeps such tests
# from overlapping).
if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null && command -v ip >/dev/null 2>&1; then
    exec unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
fi
exec "$@"
