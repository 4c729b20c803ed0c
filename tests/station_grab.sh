#!/usr/bin/env bash
# The station when another program holds the keyboard and the pointer (a
# screen locker, an open menu): it locks the screen all the same, says on
# the lock screen and in its log that it cannot take them, keeps trying, and
# takes them within a fraction of a second once they are free.
#   tests/station_grab.sh TAVLO_STATION XPROBE
set -euo pipefail
station_bin=$(realpath "$1")
xprobe_bin=$(realpath "$2")
. "$(dirname "$0")/../scripts/shell-lib.sh"
. "$(dirname "$0")/attendant.sh"
shell_test_setup station-grab
holder=
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; shell_test_cleanup' EXIT

start_own_display || fail "no display"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
"$xprobe_bin" hold 2500 >"$tmp/holder.out" &
holder=$!
wait_until 5 grep -qx held "$tmp/holder.out" || fail "the holder could not take the keyboard"

# No server: port 9 of loopback refuses, which only keeps it connecting.
"$station_bin" --server 127.0.0.1 --port 9 >/dev/null 2>"$tmp/station.log" &
pid=$!
# The lock's background in the screen's corners and middle (the lock lives in
# the X server's overlay window, which lists no children).
lock_shown() { "$xprobe_bin" covered 0 1d2733 2,2 1021,2 2,765 1021,765 512,700 >/dev/null; }
wait_until 20 lock_shown || { cat "$tmp/station.log"; fail "no lock window while the grab is held elsewhere"; }
said="a billentyűzet és az egér nem foglalható le: A billentyűzetet és az egeret egy másik program tartja lefoglalva; a zárolás tovább próbálkozik."
grep -qF "$said" "$tmp/station.log" || { cat "$tmp/station.log"; fail "the station did not say that it cannot take them"; }
echo "ok: locked with the keyboard and the pointer held elsewhere, and says so"

wait "$holder"
holder=
released=$(date +%s%N)
wait_until 2 grep -q "a billentyűzet és az egér lefoglalva" "$tmp/station.log" ||
    { cat "$tmp/station.log"; fail "the station did not take them once free"; }
took=$((($(date +%s%N) - released) / 1000000))
[ "$took" -lt 1000 ] || fail "took them $took ms after they were free"
lock_shown || fail "the lock window went away"
echo "ok: took the keyboard and the pointer $took ms after they were free"
