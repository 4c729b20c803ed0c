#!/usr/bin/env bash
# A client PC and the counter, as a room runs them: the built server on a
# display of its own, driven by the attendant's keys, and the built station
# (its service as systemd runs it, with its windows process, logind played
# by the stand-in with a session on the station's display) on another
# display, connecting from 127.0.0.5, which is row 4.
#
# - At start the lock window covers the station's whole screen, stays on top,
#   and keys and clicks typed into another window there do not arrive (xev
#   shows what that window receives; the keys go through XTEST, as a
#   keyboard's would, not to a window directly).
# - A user's name and a hand-out of 1 minute to row 4: unlocked within a
#   second, with about 1:00 in the corner window and the last-minute warning.
# - The windows process killed mid-grant is back within a second, with the
#   time left; the service killed mid-grant and started again (as systemd
#   does) takes its kept grant up again, unlocked with the right time, and
#   the server's answer to its greeting is the same time.
# - The server killed mid-grant: the station keeps counting; started again
#   (it restores the grant from its log), it tells the station the same time.
# - At the end the station locks again within a second of the server's 199.
#
#   tests/e2e_station.sh TAVLO_SERVER TAVLO_STATIOND TAVLO_STATION_WINDOWS XPROBE SOURCE_DIR
#
# Run through tests/isolated.sh so that port 7000 is private to this run.
# (The guide's screenshots come from e2e_station_wm.sh, under a window
# manager.)
set -euo pipefail
server_bin=$(realpath "$1")
stationd=$(realpath "$2")
windows_bin=$(realpath "$3")
xprobe=$(realpath "$4")
src=$(realpath "$5")
. "$(dirname "$0")/../scripts/shell-lib.sh"
. "$(dirname "$0")/attendant.sh"
command -v dbus-daemon >/dev/null && /usr/bin/python3 -c 'import dbusmock' 2>/dev/null ||
    skip "needs dbus and python3-dbusmock (logind's stand-in)"
shell_test_setup station
work=$tmp/run
xev=
server_xvfb=
cleanup() {
    local status=$?
    set +e
    if [ $status != 0 ] && [ -f "$tmp/station.log" ]; then
        echo "--- the station's log and windows:"
        tail -20 "$tmp/station.log"
        station_windows
    fi >&2
    [ -n "$xev" ] && kill "$xev" 2>/dev/null
    [ -n "$server_xvfb" ] && kill "$server_xvfb" 2>/dev/null && wait "$server_xvfb" 2>/dev/null
    shell_test_cleanup
}
trap cleanup EXIT

readonly ROW=4 FROM=127.0.0.5
readonly TIMER="Tavlo" WARNING="Tavlo – figyelmeztetés" LOCK_COLOUR=1d2733

# --- Helpers -----------------------------------------------------------------
# The service's windows process, its child.
# (grep also fails for a process that ends while it reads: that is no error.)
windows_pid() {
    [ -n "$station" ] || return 0
    { grep -l "^PPid:[[:space:]]*$station\$" /proc/[0-9]*/status 2>/dev/null || true; } | cut -d/ -f3 | head -1
}
on_station() { DISPLAY=$station_display "$@"; }
# The station's visible windows, one "ID TITLE" a line.
station_windows() {
    local id
    for id in $(on_station xdotool search --onlyvisible --classname tavlo-station 2>/dev/null); do
        echo "$id $(on_station xdotool getwindowname "$id" 2>/dev/null)"
    done
}
# grep reads all of it: with pipefail, an early exit would fail the pipe.
shown() { station_windows | grep "^[0-9]* $1\$" >/dev/null; }
hidden() { ! shown "$1"; }
# The lock lives in the X server's overlay window, which lists no children:
# whether it is up is seen on the screen, as the user sees it (the lock's
# background at the screen's corners and over xev's window).
locked() { on_station "$xprobe" covered 0 $LOCK_COLOUR 2,2 1277,2 2,1021 1277,1021 100,100 >/dev/null; }
open_screen() { ! on_station "$xprobe" covered 0 $LOCK_COLOUR 2,1021 >/dev/null; }
# The time left that the corner window shows, in seconds.
left_seconds() {
    local id t
    id=$(station_windows | sed -n "s/^\([0-9]*\) $TIMER\$/\1/p" | head -1)
    [ -n "$id" ] || return 1
    t=$(on_station xprop -id "$id" _TAVLO_TIME_LEFT | sed -n 's/.* = "\(.*\)"$/\1/p')
    [ -n "$t" ] || return 1
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }' <<<"$t"
}
# The monotonic time stamp of the last station log line that starts with $1.
logged_at() { sed -n "s/^tavlo-station: \[\([0-9.]*\)\] $1.*/\1/p" "$tmp/station.log" | tail -1; }
logged() { [ -n "$(logged_at "$1")" ]; }
count_logged() { grep -c "^tavlo-station: \[[0-9.]*\] $1" "$tmp/station.log" || true; }
more_logged() { [ "$(count_logged "$1")" -gt "$2" ]; }
ms_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d", (b - a) * 1000 }'; }
# Seconds left as expected: the minute, less the time since the unlock.
expected_left() { echo $(((60500 - ($(date +%s%3N) - unlocked_at)) / 1000)); }
near() { local d=$(($1 - $2)); [ ${d#-} -le "$3" ]; }
# The attendant's new-user command (Alt+F) with NAME.
name_user() {
    xdotool windowfocus --sync "$main"
    xdotool key alt+f
    wait_until 10 minutes_dialog >/dev/null || fail "Alt+F did not open the user dialog"
    xdotool windowfocus --sync "$(minutes_dialog)"
    xdotool key ctrl+a
    xdotool type "$1"
    xdotool key Return
    wait_until 10 no_minutes_dialog || fail "the dialog did not close on Return"
}

# --- Two displays, the server, a window on the station's display --------------
start_own_display || fail "no display for the server"
server_display=$DISPLAY server_xvfb=$xvfb
start_own_display 1280x1024x24 || fail "no display for the station"
station_display=$DISPLAY
export DISPLAY=$server_display GDK_BACKEND=x11 NO_AT_BRIDGE=1
bash "$src/scripts/prepare-workdir.sh" "$work" >/dev/null
[ "$(sed -n $((ROW + 1))p "$work/clients.lst")" = $FROM ] || fail "line $ROW is not $FROM"
open_server "$work" "$tmp/server.log"

DISPLAY=$station_display xev -geometry 300x200+20+20 -event keyboard -event button >"$tmp/xev.out" 2>&1 &
xev=$!
xevwin=$(on_station timeout 10 xdotool search --sync --onlyvisible --name '^Event Tester$' | head -1) ||
    fail "xev's window did not appear"
on_station xdotool windowfocus --sync "$xevwin"
on_station xdotool key a
wait_until 5 grep -q KeyPress "$tmp/xev.out" || fail "xev does not see keys before the lock"
keys_before=$(grep -c KeyPress "$tmp/xev.out")

# --- The station starts locked, over everything --------------------------------
DISPLAY=$station_display start_station "$stationd" "$windows_bin" "$tmp/station.log" \
    --server 127.0.0.1 --from $FROM --config /nonexistent
wait_until 20 locked || { cat "$tmp/station.log"; fail "no lock"; }
wait_until 10 logged "kapcsolódva a szerverhez: 127.0.0.1:7000" || fail "the station did not connect"
screen=$(on_station xdotool getdisplaygeometry | tr ' ' x)
# xev's window raised: the lock is still what the screen shows there.
on_station xdotool windowraise "$xevwin"
sleep 0.3
locked || fail "another window is above the lock"
on_station xdotool windowfocus "$xevwin"
on_station xdotool key b Escape alt+F4
on_station xdotool mousemove 100 100 click 1
sleep 0.5
[ "$(grep -c KeyPress "$tmp/xev.out")" = "$keys_before" ] || fail "keys reached another window: $(grep -A2 KeyPress "$tmp/xev.out" | tail -3)"
! grep -q ButtonPress "$tmp/xev.out" || fail "a click reached another window"
locked || fail "the lock went away on Escape or Alt+F4"
echo "ok: locked at start: the lock covers the screen ($screen) and stays on top; keys and clicks do not arrive"

# --- A user and a minute for row 4 ---------------------------------------------
select_row $ROW
name_user "Kiss Péter"
wait_until 2 logged "üzenet: 103Kiss Péter" || fail "the station did not get the user's name"
hand_out 1
wait_until 1 open_screen || fail "still locked a second after the hand-out"
unlocked_at=$(date +%s%3N)
wait_until 2 shown "$TIMER" || fail "no corner window"
left=$(left_seconds)
[ "$left" -ge 57 ] && [ "$left" -le 60 ] || fail "the corner window shows $left s after a minute's hand-out"
took=$(ms_between "$(logged_at "üzenet: 10160000")" "$(logged_at feloldva)")
[ "$took" -lt 1000 ] || fail "$took ms from the 101 to the unlock"
wait_until 2 shown "$WARNING" || fail "no warning for the last minute"
echo "ok: 1 minute to row $ROW: unlocked $took ms after the 101, $left s in the corner window, the last-minute warning"

# --- The windows process killed with SIGKILL mid-grant -----------------------------
sleep 2
old=$(windows_pid)
[ -n "$old" ] || fail "no windows process under the service"
kill -KILL "$old"
killed_ms=$(date +%s%N)
another_corner() { local p; p=$(windows_pid); [ -n "$p" ] && [ "$p" != "$old" ] && shown "$TIMER"; }
wait_until 2 another_corner || fail "the corner window did not come back"
took=$((($(date +%s%N) - killed_ms) / 1000000))
open_screen || fail "locked after the windows process was killed mid-grant"
left=$(left_seconds)
near "$left" "$(expected_left)" 2 || fail "the new windows show $left s, $(expected_left) s expected"
echo "ok: the windows process killed mid-grant: its corner window back after $took ms with $left s (expected $(expected_left))"

# --- The service killed with SIGKILL mid-grant, and started again as systemd does -----
kill -KILL "$station"
wait "$station" 2>/dev/null || true
station=
killed_ms=$(date +%s%N)
sleep 0.1 # the unit's RestartSec=
resumes=$(count_logged "a megőrzött idő fut tovább")
answers=$(count_logged "üzenet: 101")
DISPLAY=$station_display start_station "$stationd" "$windows_bin" "$tmp/station.log" \
    --server 127.0.0.1 --from $FROM --config /nonexistent
wait_until 2 more_logged "a megőrzött idő fut tovább" "$resumes" || fail "the restarted service did not take up its grant"
wait_until 2 shown "$TIMER" || fail "the restarted service shows no time"
took=$((($(date +%s%N) - killed_ms) / 1000000))
open_screen || fail "the restarted service locked the PC"
left=$(left_seconds)
near "$left" "$(expected_left)" 2 || fail "the restarted service shows $left s, $(expected_left) s expected"
wait_until 5 more_logged "üzenet: 101" "$answers" || fail "the server did not answer the greeting"
left=$(left_seconds)
near "$left" "$(expected_left)" 4 || fail "after the server's answer the station shows $left s, $(expected_left) s expected"
echo "ok: the service killed mid-grant: its corner window back after $took ms with its kept grant, $left s (expected $(expected_left)); the server's answer the same"

# --- The server killed mid-grant, and started again -------------------------------
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
pid=
wait_until 5 logged "nincs kapcsolat a szerverrel" || fail "the station did not notice the server going"
sleep 4
open_screen || fail "the station locked while the server was down"
left=$(left_seconds)
near "$left" "$(expected_left)" 2 || fail "without the server the station shows $left s, $(expected_left) s expected"
connections=$(count_logged "kapcsolódva a szerverhez")
answers=$(count_logged "üzenet: 101")
open_server "$work" "$tmp/server.log"
wait_until 10 more_logged "kapcsolódva a szerverhez" "$connections" || fail "no reconnection"
wait_until 3 more_logged "üzenet: 101" "$answers" || fail "the restarted server did not answer the greeting"
left=$(left_seconds)
near "$left" "$(expected_left)" 4 || fail "after the server's restart the station shows $left s, $(expected_left) s expected"
open_screen || fail "locked after the server's restart"
echo "ok: server killed: the station kept counting; restarted, it told the station $left s (expected $(expected_left))"

# --- The end: locked within a second of the server's 199 --------------------------
wait_until 75 more_logged "üzenet: 199" "$(count_logged "üzenet: 199")" || fail "no 199 at the end of the minute"
wait_until 2 locked || fail "not locked after the 199"
at199=$(logged_at "üzenet: 199")
locked=$(logged_at "zárolva:")
took=$(ms_between "$at199" "$locked")
[ "$took" -le 1000 ] || fail "locked $took ms after the 199"
near 0 "$(expected_left)" 4 || fail "locked with $(expected_left) s of the minute left"
hidden "$TIMER" || fail "the corner window is still there"
echo "ok: locked again $took ms after the server's 199 ($(sed -n 's/.*\] \(zárolva: .*\)/\1/p' "$tmp/station.log" | tail -1))"
close_with_alt_k "$main" "$pid"
# The one SIGKILL of the windows process above is the only end of one that
# the service saw (a crash would be hidden by its restart), and no
# sanitizer spoke.
[ "$(grep -c "az ablakfolyamat véget ért" "$tmp/station.log")" = 1 ] ||
    fail "the windows process ended more often than it was killed: $(grep "az ablakfolyamat véget ért" "$tmp/station.log")"
! grep -Eq "Sanitizer|runtime error:" "$tmp/station.log" || fail "a sanitizer report in the station's log"
