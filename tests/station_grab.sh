#!/usr/bin/env bash
# The station when another program holds the keyboard and the pointer for a
# moment (a menu left open, a screen locker going away): the lock covers the
# screen all the same, says on the lock screen and in the log that it cannot
# take them, keeps trying, and takes them within a fraction of a second once
# they are free; held no longer than a new session's first lock may take,
# it costs the session nothing. (Held longer while the PC has no time, it
# ends the session: tests/station_attacks.sh.)
#   tests/station_grab.sh TAVLO_STATIOND TAVLO_STATION_WINDOWS XPROBE SOURCE_DIR
set -euo pipefail
stationd=$(realpath "$1")
windows_bin=$(realpath "$2")
xprobe_bin=$(realpath "$3")
src=$(realpath "$4")
. "$src/scripts/shell-lib.sh"
command -v dbus-daemon >/dev/null && /usr/bin/python3 -c 'import dbusmock' 2>/dev/null ||
    skip "needs dbus and python3-dbusmock (logind's stand-in)"
shell_test_setup station-grab
holder=
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; stop_station; shell_test_cleanup' EXIT

start_own_display || fail "no display"
# Held until the station has said that it cannot take them (the holder's
# end lets them go): how long the windows take to start on a busy machine
# decides how long that is, not a fixed time that they might miss.
"$xprobe_bin" hold 60000 >"$tmp/holder.out" &
holder=$!
wait_until 5 grep -qx held "$tmp/holder.out" || fail "the holder could not take the keyboard"

# No server: port 9 of loopback refuses, which only keeps it connecting.
start_station "$stationd" "$windows_bin" "$tmp/station.log" --server 127.0.0.1 --port 9
# The lock's background in the screen's corners and middle (the lock lives in
# the X server's overlay window, which lists no children).
lock_shown() { "$xprobe_bin" covered 0 1d2733 2,2 1021,2 2,765 1021,765 512,700 >/dev/null; }
wait_until 20 lock_shown || { cat "$tmp/station.log"; fail "no lock window while the grab is held elsewhere"; }
said="a billentyűzet és az egér nem foglalható le: A billentyűzetet és az egeret egy másik program tartja lefoglalva; a zárolás tovább próbálkozik."
wait_until 5 grep -qF "$said" "$tmp/station.log" || { cat "$tmp/station.log"; fail "the station did not say that it cannot take them"; }
echo "ok: locked with the keyboard and the pointer held elsewhere, and says so"

kill "$holder"
wait "$holder" 2>/dev/null || true
holder=
released=$(date +%s%N)
wait_until 2 grep -q "a billentyűzet és az egér lefoglalva" "$tmp/station.log" ||
    { cat "$tmp/station.log"; fail "the station did not take them once free"; }
took=$((($(date +%s%N) - released) / 1000000))
[ "$took" -lt 1000 ] || fail "took them $took ms after they were free"
lock_shown || fail "the lock window went away"
[ -z "$(logind_mock_calls TerminateSession)" ] || fail "the session was ended for a grab held for a moment"
echo "ok: took the keyboard and the pointer $took ms after they were free; the session goes on"
