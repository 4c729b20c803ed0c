#!/usr/bin/env bash
# The station as a room's PC runs it, under a window manager (WM: none,
# openbox or xfwm4 with its compositor), on a display of its own that RandR
# can grow to 2048×1200, started at 1024×768: the service with its windows
# process, logind played by the stand-in (the display's session), and
# station_peer as the server.
#
# - A settings error and no server: the lock's screen is painted within a
#   few seconds of the start (its dark background in every corner, its
#   texts: many colours), with the machine's name.
# - While locked, the screen grows (RandR), a monitor is added beside the
#   first one: covered within 1 s, with the texts on the new monitor.
# - A window that raises itself every 5 ms is below the lock in every
#   sample.
# - Running: the corner window is titled "Tavlo", stays mapped when
#   minimised, is in no task bar and stays above the user's window raised
#   over it; with two notices open, keys typed into
#   another window all arrive there, Space and Return close no notice, a
#   click on "Rendben" does.
# - Under no window manager also: bytes that are no frame during a grant
#   (the station connects afresh, the time runs on), and a "104" of 1 MiB
#   during a grant of 2.5 s (locked on time).
#
#   tests/e2e_station_wm.sh WM TAVLO_STATIOND TAVLO_STATION_WINDOWS STATION_PEER XPROBE SOURCE_DIR
#
# TAVLO_SCREENSHOT_DIR=DIR keeps the screenshots there (with WM=openbox):
# station-locked.png and station-warning.png. Exits 77 (skipped) when the
# window manager (or logind's stand-in) is not installed.
set -euo pipefail
wm=$1
stationd=$(realpath "$2")
windows_bin=$(realpath "$3")
peer_bin=$(realpath "$4")
xprobe=$(realpath "$5")
src=$(realpath "$6")
. "$src/scripts/shell-lib.sh"
command -v dbus-daemon >/dev/null && /usr/bin/python3 -c 'import dbusmock' 2>/dev/null ||
    skip "needs dbus and python3-dbusmock (logind's stand-in)"
case $wm in
none) ;;
openbox | xfwm4) command -v "$wm" >/dev/null || { echo "skipped: $wm is not installed"; exit 77; } ;;
*) fail "unknown window manager: $wm" ;;
esac
shell_test_setup "station-$wm"
wm_pid= peer= xev=
cleanup() {
    local status=$?
    set +e
    if [ $status != 0 ] && [ -f "$tmp/station.log" ]; then
        echo "--- the station's log:"
        tail -20 "$tmp/station.log"
    fi >&2
    [ -n "$xev" ] && kill "$xev" 2>/dev/null
    stop_station
    exec 3>&- 2>/dev/null
    [ -n "$peer" ] && kill "$peer" 2>/dev/null
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
    shell_test_cleanup
}
trap cleanup EXIT

readonly LOCK_COLOUR=1d2733 NAME="3-as gép"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
ms_now() { date +%s%3N; }

# --- A display that RandR can grow, at 1024×768, and the window manager ------
start_own_display 2048x1200x24 || fail "no display"
output=$(xrandr | awk '/ connected/ { print $1; exit }')
xrandr --newmode small 60 1024 1030 1040 1050 768 770 772 774
xrandr --addmode "$output" small
xrandr --output "$output" --mode small --fb 1024x768
[ "$(xdotool getdisplaygeometry)" = "1024 768" ] || fail "the display is not 1024×768"
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
case $wm in
openbox) openbox --sm-disable >"$tmp/wm.log" 2>&1 & wm_pid=$! ;;
xfwm4)
    # Its settings come through xfconf, on a session bus.
    start_session_bus || fail "no session bus for xfwm4: $(cat "$tmp/session-bus/bus.log")"
    xfwm4 --compositor=on --vblank=off --sm-client-disable >"$tmp/wm.log" 2>&1 & wm_pid=$! ;;
esac
[ -z "$wm_pid" ] || wait_until 10 wm_running || fail "$wm did not start: $(cat "$tmp/wm.log")"

# --- Helpers -------------------------------------------------------------------
# The station's visible window titled exactly $1 ("" when there is none).
window_of() {
    local id
    for id in $(xdotool search --onlyvisible --classname tavlo-station 2>/dev/null); do
        [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ] && { echo "$id"; return 0; }
    done
    return 1
}
shown() { window_of "$1" >/dev/null; }
hidden() { ! shown "$1"; }
# The lock is in the X server's overlay window, which lists no children:
# whether it is up is seen on the screen, as the user sees it.
# shellcheck disable=SC2046
locked_screen() { "$xprobe" covered 0 $LOCK_COLOUR $(corners) >/dev/null; }
open_screen() { ! locked_screen; }
# Whether file $1 has more than $3 lines matching $2.
more_lines() { [ "$(grep -c "$2" "$1" || true)" -gt "$3" ]; }
logged() { grep -q "^tavlo-station: \[[0-9.]*\] $1" "$tmp/station.log"; }
count_logged() { grep -c "^tavlo-station: \[[0-9.]*\] $1" "$tmp/station.log" || true; }
logged_at() { sed -n "s/^tavlo-station: \[\([0-9.]*\)\] $1.*/\1/p" "$tmp/station.log" | tail -1; }
colours() { import -window root -crop "$1" png:- 2>/dev/null | convert - -format %k info:; }
many_colours() { [ "$(colours "$1")" -gt 20 ]; }
corners() {
    local w h
    read -r w h < <(xdotool getdisplaygeometry)
    echo "2,2 $((w - 3)),2 2,$((h - 3)) $((w - 3)),$((h - 3)) $((w / 2)),$((h - 5))"
}
# Starts the station with the settings file $1 and waits until its lock is
# painted: the dark background in every corner and its texts. Leaves the
# milliseconds from the start in $took.
start_painted() {
    local started
    started=$(ms_now)
    : >"$tmp/station.log"
    start_station "$stationd" "$windows_bin" "$tmp/station.log" --config "$1"
    # shellcheck disable=SC2046
    "$xprobe" covered 10000 $LOCK_COLOUR $(corners) >/dev/null ||
        fail "the lock does not cover the screen: $("$xprobe" covered 0 $LOCK_COLOUR $(corners))"
    wait_until 10 many_colours 1024x768+0+0 || fail "the lock shows no text"
    took=$(($(ms_now) - started))
}
shot() {
    [ -n "${TAVLO_SCREENSHOT_DIR:-}" ] && [ "$wm" = openbox ] || return 0
    import -window root "$tmp/root.png"
    if [ $# -gt 1 ]; then convert "$tmp/root.png" -crop "$2" +repage "$TAVLO_SCREENSHOT_DIR/$1"; else
        cp "$tmp/root.png" "$TAVLO_SCREENSHOT_DIR/$1"; fi
    echo "screenshot: $TAVLO_SCREENSHOT_DIR/$1"
}

# --- Painted with a settings error and with no server ----------------------------
printf 'server=pult\nname=%s\n' "$NAME" >"$tmp/bad.conf"
start_painted "$tmp/bad.conf"
logged "beállítási hiba: A(z) $tmp/bad.conf 1. sora: Hibás szervercím" || fail "no settings error in the log"
echo "ok ($wm): a settings error: the lock painted $took ms after the start"
stop_station

# Port 9 of loopback refuses: no server.
printf 'server=127.0.0.1\nport=9\nfrom=127.0.0.5\nname=%s\n' "$NAME" >"$tmp/noserver.conf"
start_painted "$tmp/noserver.conf"
wait_until 5 logged "nincs kapcsolat a szerverrel (127.0.0.1:9)" || fail "no word of the missing server"
echo "ok ($wm): no server: the lock painted $took ms after the start"
shot station-locked.png

# --- The screen changes while locked ------------------------------------------------
before=$(count_logged "a képernyő megváltozott")
xrandr --fb 2048x768
cover=$("$xprobe" covered 1000 $LOCK_COLOUR 2045,2 2045,765 1030,400) ||
    fail "the grown screen is not covered within 1 s: $cover"
echo "ok ($wm): the screen grown to 2048×768: $cover"
wait_until 2 more_lines "$tmp/station.log" "a képernyő megváltozott" "$before" || fail "the station did not see the change"

started=$(ms_now)
xrandr --setmonitor added 1024/270x768/200+1024+0 none
# Drawn on the screen's event, not on a later round: within 3 s even on a
# busy machine.
wait_until 5 many_colours 1024x768+1024+0 || fail "no texts on the added monitor"
took=$(($(ms_now) - started))
[ $took -le 3000 ] || fail "the texts came to the added monitor $took ms after it"
"$xprobe" covered 0 $LOCK_COLOUR 2045,765 2,2 >/dev/null || fail "not covered with two monitors"
echo "ok ($wm): a monitor added beside the first: its texts after $took ms (read from screenshots)"

xrandr --delmonitor added
xrandr --output "$output" --mode 2048x1200 --fb 2048x1200
cover=$("$xprobe" covered 1000 $LOCK_COLOUR 2045,1195 2,1195 1024,1100) ||
    fail "the monitor grown to 2048×1200 is not covered within 1 s: $cover"
echo "ok ($wm): the monitor grown to 2048×1200: $cover"
xrandr --output "$output" --mode small --fb 1024x768
"$xprobe" covered 2000 $LOCK_COLOUR $(corners) >/dev/null || fail "not covered at 1024×768 again"
# Changes that follow each other at once: each may come while the station
# still reads the one before, and the last one counts.
for round in 1 2 3 4 5; do
    xrandr --fb 2048x768 && xrandr --fb 1024x1200 && xrandr --fb 2048x1200
    cover=$("$xprobe" covered 1000 $LOCK_COLOUR $(corners)) ||
        fail "after quick changes (round $round) the screen is not covered within 1 s: $cover"
    xrandr --fb 1024x768
done
echo "ok ($wm): quick changes one after the other: covered after each burst"

# --- Nothing above the lock -------------------------------------------------------
above=$("$xprobe" raise 2100)
[[ $above =~ ^above\ 0\ of\ (19|2[0-9])$ ]] || fail "a self-raising window was seen above the lock: $above"
echo "ok ($wm): a window raising itself every 5 ms: $above samples"
stop_station

# --- Running: the corner window and two notices -------------------------------------
mkfifo "$tmp/peer.in"
"$peer_bin" <"$tmp/peer.in" >"$tmp/peer.out" &
peer=$!
exec 3>"$tmp/peer.in"
wait_until 5 grep -q "^port " "$tmp/peer.out" || fail "the peer did not start"
port=$(sed -n 's/^port //p' "$tmp/peer.out")
printf 'server=127.0.0.1\nport=%s\nfrom=127.0.0.5\nname=%s\n' "$port" "$NAME" >"$tmp/peer.conf"
: >"$tmp/station.log"
start_station "$stationd" "$windows_bin" "$tmp/station.log" --config "$tmp/peer.conf"
wait_until 10 grep -q "^greeted" "$tmp/peer.out" || fail "the station did not connect and greet"
grep -q "^connected 127.0.0.5" "$tmp/peer.out" || fail "the station did not connect from 127.0.0.5"
wait_until 10 locked_screen || fail "no lock"
echo "send 103Kiss & Nagy" >&3
echo "send 101290000" >&3 # 4:50: a short grant, warned at once
wait_until 3 open_screen || fail "still locked after a 101"
wait_until 3 shown "Tavlo" || fail "no corner window"
corner=$(window_of "Tavlo")
time_left() { xprop -id "$corner" _TAVLO_TIME_LEFT | sed -n 's/.* = "\(.*\)"$/\1/p'; }
case $(time_left) in 4:4[0-9] | 4:50) ;; *) fail "the corner window shows $(time_left)" ;; esac
wait_until 3 shown "Tavlo – figyelmeztetés" || fail "no warning"
echo "send 104Zárás 20:00-kor & holnap 8-kor nyitunk" >&3
wait_until 3 shown "Tavlo – üzenet" || fail "no message"

xdotool windowminimize "$corner" || true
sleep 0.5
xwininfo -id "$corner" | grep -q "Map State: IsViewable" || fail "the corner window was minimised"
if [ -n "$wm_pid" ]; then
    ! xprop -root _NET_CLIENT_LIST | grep -qi "$(printf '0x%x' "$corner")" ||
        fail "the corner window is in the window manager's list (a task bar shows it)"
fi
echo "ok ($wm): the corner window \"Tavlo\" ($(time_left) left) stays mapped when minimised and is in no task bar"

xev -geometry 360x220+40+500 -event keyboard >"$tmp/xev.out" 2>&1 </dev/null &
xev=$!
xevwin=$(timeout 10 xdotool search --sync --onlyvisible --name '^Event Tester$' | head -1) ||
    fail "xev's window did not appear"
if [ -n "$wm_pid" ]; then xdotool windowactivate --sync "$xevwin"; else xdotool windowfocus --sync "$xevwin"; fi
sleep 0.3
shot station-warning.png
keys_before=$(grep -c KeyPress "$tmp/xev.out" || true)
# Two notices up: the warning and the message.
shown "Tavlo – figyelmeztetés" && shown "Tavlo – üzenet" || fail "not both notices are up"
xdotool key a b c space Return Escape
wait_until 3 more_lines "$tmp/xev.out" KeyPress $((keys_before + 5)) ||
    fail "$(($(grep -c KeyPress "$tmp/xev.out") - keys_before)) of 6 keys reached the user's window"
shown "Tavlo – figyelmeztetés" && shown "Tavlo – üzenet" || fail "a key closed a notice"
echo "ok ($wm): with two notices up, 6 of 6 keys reached the user's window; no key closed a notice"
# The user's window moved over the corner window and raised: the corner
# window (amber in the last 5 minutes) is still what the screen shows there.
eval "$(xdotool getwindowgeometry --shell "$corner")"
xdotool windowmove "$xevwin" $((X - 100)) 0
xdotool windowraise "$xevwin"
above=$("$xprobe" covered 1000 ffd580 $((X + 4)),$((Y + 4)) $((X + 4)),$((Y + HEIGHT - 4))) ||
    fail "the user's window covers the corner window: $above"
echo "ok ($wm): the corner window stays above the user's window ($above)"
eval "$(xdotool getwindowgeometry --shell "$(window_of "Tavlo – üzenet")")"
xdotool mousemove $((X + WIDTH - 64)) $((Y + HEIGHT - 39)) click 1
wait_until 3 hidden "Tavlo – üzenet" || fail "a click on Rendben did not close the message"
shown "Tavlo – figyelmeztetés" || fail "the click closed the warning too"
echo "ok ($wm): a click on \"Rendben\" closed the message"

if [ "$wm" = none ]; then
    # --- Bytes that are no frame in the middle of the grant -------------------------
    left_before=$(time_left)
    connections=$(grep -c "^greeted" "$tmp/peer.out")
    echo "raw HTTP/1.1 200 OK" >&3
    wait_until 3 logged "nincs kapcsolat a szerverrel (127.0.0.1:$port): a szerver nem üzenetkeretet küldött" ||
        fail "the station did not drop the connection"
    wait_until 8 more_lines "$tmp/peer.out" "^greeted" "$connections" ||
        fail "the station did not connect afresh"
    open_screen || fail "damaged bytes locked the PC"
    case $(time_left) in 4:[0-4][0-9]) ;; *) fail "the time is $(time_left) after damaged bytes (was $left_before)" ;; esac
    echo "ok ($wm): bytes that are no frame: connected afresh, the time runs on ($left_before, then $(time_left))"

    # --- A text of a MiB during a grant of 2.5 s --------------------------------------
    echo "send 1012500" >&3
    echo "big 104 1048576" >&3
    wait_until 10 logged "zárolva: lejárt az idő" || fail "not locked at the end of 2.5 s"
    late=$(awk -v a="$(logged_at "üzenet: 1012500")" -v b="$(logged_at "zárolva: lejárt az idő")" \
        'BEGIN { printf "%d", (b - a) * 1000 - 2500 }')
    [ "$late" -le 1000 ] || fail "locked $late ms late after a text of a MiB"
    logged "üzenet: 104xxxx.*… (1048588 bájt)$" || fail "the text's log line is not cut"
    wait_until 3 locked_screen || fail "the lock is not painted"
    echo "ok ($wm): a \"104\" of 1 MiB during a grant of 2.5 s: locked $late ms after the grant's end"
fi
! grep -Eq "Sanitizer|runtime error:|Gtk-CRITICAL|Gdk-CRITICAL" "$tmp/station.log" ||
    fail "the station's log shows an error: $(grep -E "Sanitizer|runtime error:|CRITICAL" "$tmp/station.log" | head -3)"
