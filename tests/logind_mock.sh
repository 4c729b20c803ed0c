#!/usr/bin/env bash
# The tests' stand-in for logind (scripts/shell-lib.sh start_logind_mock):
# it answers on a private system bus as logind does, a session added to it is
# seat0's active one with the user, display and type the test gives, the
# calls of TerminateSession reach it and can be read back, and nothing of it
# is left running afterwards.
#   logind_mock.sh <source dir>
set -euo pipefail
. "$1/scripts/shell-lib.sh"
shell_test_setup logind-mock
command -v dbus-daemon >/dev/null && /usr/bin/python3 -c 'import dbusmock' 2>/dev/null ||
    { echo "skipped: needs dbus and python3-dbusmock"; exit 77; }

start_logind_mock || fail "the stand-in did not start: $(cat "$tmp"/logind/*.log)"
[ "$DBUS_SYSTEM_BUS_ADDRESS" = "unix:path=$tmp/logind/system_bus_socket" ] ||
    fail "DBUS_SYSTEM_BUS_ADDRESS is $DBUS_SYSTEM_BUS_ADDRESS"
session() {
    dbus-send --system --print-reply --dest=org.freedesktop.login1 "$1" \
        org.freedesktop.DBus.Properties.Get "string:$2" "string:$3" | sed -n '2,$p' | tr -s ' \n' ' '
}
active=$(session /org/freedesktop/login1/seat/seat0 org.freedesktop.login1.Seat ActiveSession)
grep -q 'string ""' <<<"$active" || fail "seat0 has an active session before any was added: $active"

logind_mock AddSession string:c1 string:seat0 uint32:1000 string:terem boolean:true >/dev/null
dbus-send --system --print-reply --dest=org.freedesktop.login1 /org/freedesktop/login1/session/c1 \
    org.freedesktop.DBus.Properties.Set string:org.freedesktop.login1.Session string:Type \
    variant:string:x11 >/dev/null
active=$(session /org/freedesktop/login1/seat/seat0 org.freedesktop.login1.Seat ActiveSession)
grep -q 'string "c1"' <<<"$active" || fail "c1 is not seat0's active session: $active"
type=$(session /org/freedesktop/login1/session/c1 org.freedesktop.login1.Session Type)
grep -q 'string "x11"' <<<"$type" || fail "c1's type is $type"
echo "seat0's active session: c1 of terem, x11"

[ -z "$(logind_mock_calls TerminateSession)" ] || fail "calls before any was made"
dbus-send --system --print-reply --dest=org.freedesktop.login1 /org/freedesktop/login1 \
    org.freedesktop.login1.Manager.TerminateSession string:c1 >/dev/null
[ "$(logind_mock_calls TerminateSession)" = c1 ] ||
    fail "TerminateSession calls read back: $(logind_mock_calls TerminateSession)"
echo "TerminateSession c1 read back from the stand-in"

bus=$logind_bus logind=$logind_pid
stop_logind_mock
! kill -0 "$bus" 2>/dev/null && ! kill -0 "$logind" 2>/dev/null || fail "the stand-in still runs"
echo "stopped: nothing left running"
