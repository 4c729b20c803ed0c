#!/usr/bin/env bash
# The client PC's lock against the room's user, who can run programs: the
# built service as root (as systemd runs it), its windows process as a
# system user made for the test, the room user another user made for the
# test, logind played by the stand-in (an active X11 session of the room
# user), a display with a cookie file (as a display manager starts one),
# and the counter played by tests/fake_counter.py (grants of seconds).
#
# A window of the test's own has the keyboard focus, and a keyboard types a
# key into the display every 20 ms through XTest: whatever reaches that
# window, the lock let through. For each attack:
#   - while the PC has no time, the keys that arrive stand for at most 1 s
#     in all (50 keys);
#   - after a grant's end, keys arrive for at most 5 s;
#   - where the service ends the session, the stand-in saw TerminateSession.
# The attacks: every catchable signal, and SIGKILL and SIGSTOP, to every
# process the room user may signal (kill -1) and to the service's and the
# windows process's ids; XKillClient of the lock window once, and in a loop
# every 300 ms and every 2 ms; the windows process stopped (SIGSTOP, by root:
# the room user cannot) while locked and during a grant; the display's
# cookie changed (as GDM's room user may change their own cookie file) and
# the window killed; the keyboard taken by another program before the
# windows come back; the service killed and started again mid-grant (the
# same time left within a second, none added), and the counter's server
# started again mid-grant. Each outcome is printed, one line an attack.
#
#   tests/station_attacks.sh TAVLO_STATIOND TAVLO_STATION_WINDOWS X_ACTOR SOURCE_DIR
#
# Needs root (users, signals as the room user); run through tests/isolated.sh
# so that port 7000 is private to this run.
set -euo pipefail
stationd=$(realpath "$1")
windows_bin=$(realpath "$2")
actor=$(realpath "$3")
src=$(realpath "$4")
. "$src/scripts/shell-lib.sh"
[ "$(id -u)" = 0 ] || skip "needs root (users of its own, signals as the room user)"
command -v dbus-daemon >/dev/null && /usr/bin/python3 -c 'import dbusmock' 2>/dev/null ||
    skip "needs dbus and python3-dbusmock"
shell_test_setup station-attacks
# The windows user runs the copied windows program from here.
chmod 755 "$tmp"
counter=
witness=
service=
typist=
attacker=
cleanup() {
    local status=$?
    set +e
    for p in $attacker $typist $witness $service $counter; do kill -KILL "$p" 2>/dev/null; done
    [ -n "$service" ] && wait "$service" 2>/dev/null
    if [ $status != 0 ]; then
        echo "--- the service's log:"
        tail -40 "$tmp/service.log"
    fi >&2
    # Nothing of the test's users may run when they are removed: what the
    # test started as them (a stopped test leaves some), by process id.
    for u in ${room:-} ${windows_user:-}; do
        for p in $(ps -u "$u" -o pid= 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
    done
    sleep 0.2
    shell_test_cleanup
}
trap cleanup EXIT

readonly TYPE_MS=20
# After an ended session: the display manager's fresh session, locked
# before the next attack.
fresh_session() {
    local wholes
    wholes=$(whole_count)
    new_session
    whole_again "$wholes" 10 || fail "the fresh session was not locked"
}
make_user tvwin system || fail "could not make the windows user"
windows_user=$made_user
# Its fonts' cache, as the package's user has one (/var/cache/tavlo-station):
# a home of its own, where fontconfig keeps one when the system's does not
# cover every font, instead of reading them all at each start.
install -d -o "$windows_user" -g "$windows_user" -m 700 "$tmp/windows-home"
usermod -d "$tmp/windows-home" "$windows_user" || fail "could not give the windows user a home"
make_user tvroom || fail "could not make the room user"
room=$made_user
own_display_cookies=$tmp/cookies start_own_display || fail "no display"
# The room's session gets the display's cookie, as LightDM gives it.
install -o "$room" -g "$room" -m 600 "$tmp/cookies" "/home/$room/.Xauthority"
# A command as the room user, in the room's session (`"${as_room[@]}" COMMAND`,
# also in the background, where $! is the command's own process).
as_room=(setpriv --reuid="$room" --regid="$room" --init-groups
    env HOME="/home/$room" DISPLAY="$DISPLAY" XAUTHORITY="/home/$room/.Xauthority")
start_logind_mock || fail "logind's stand-in did not start"
# The room user's X11 session on the display, seat0's active one: c1, and
# a new one each time the service ends one (as the display manager logs the
# room user in again).
sessions=0
new_session() {
    local id=c$((sessions + 1)) property
    logind_mock AddSession "string:$id" string:seat0 "uint32:$(id -u "$room")" "string:$room" \
        boolean:true >/dev/null
    for property in Type:x11 "Display:$DISPLAY"; do
        dbus-send --system --print-reply --dest=org.freedesktop.login1 "/org/freedesktop/login1/session/$id" \
            org.freedesktop.DBus.Properties.Set string:org.freedesktop.login1.Session \
            "string:${property%%:*}" "variant:string:${property#*:}" >/dev/null
    done
    sessions=$((sessions + 1))
}
new_session
ended_sessions() { logind_mock_calls TerminateSession | wc -l; }
ended() { [ "$(ended_sessions)" -gt "$1" ]; }
# The moment the service ended the last session (after which logind would
# have ended the room user's processes and the desktop with them).
ended_ms() { logged_ms "a(z) c$sessions munkamenet ($room) befejezve" | tail -1; }

mkfifo "$tmp/control"
/usr/bin/python3 "$src/tests/fake_counter.py" "$tmp/control" "$tmp/counter.state" >"$tmp/counter.log" 2>&1 &
counter=$!
wait_until 10 grep -q listening "$tmp/counter.log" || fail "the counter did not start: $(cat "$tmp/counter.log")"
tell_counter() { echo "$*" >"$tmp/control"; }

# The programs that run as the test's users, where they may reach them (the
# build may be in a folder only its owner enters).
cp "$windows_bin" "$tmp/tavlo-station-windows"
cp "$actor" "$tmp/x_actor"
actor=$tmp/x_actor
mkdir -m 700 "$tmp/state"
# In a session of its own, as systemd starts a service (SIGCONT reaches
# any process of the sender's own session).
start_service() {
    setsid "$stationd" --windows-user "$windows_user" --windows-program "$tmp/tavlo-station-windows" \
        --state-dir "$tmp/state" --server 127.0.0.1 --config /nonexistent 2>>"$tmp/service.log" &
    service=$!
}
start_service

"$actor" witness >"$tmp/witness" 2>&1 &
witness=$!
wait_until 10 grep -q '^ready' "$tmp/witness" || fail "the witness window did not come"

# --- Helpers -------------------------------------------------------------------
now_ms() { awk '{ printf "%d", $1 * 1000 }' /proc/uptime; }
# The service's moments (CLOCK_BOOTTIME, ms) of its log lines starting with TEXT.
logged_ms() { sed -n "s/^tavlo-station: \[\([0-9]*\)\.\([0-9]*\)\] $1.*/\1\2/p" "$tmp/service.log"; }
logged_count() { logged_ms "$1" | wc -l; }
whole_count() { logged_count "a zárolás teljes"; }
# Whether more than N lines start with TEXT (for wait_until, which runs it again and again).
more_logged() { [ "$(logged_count "$1")" -gt "$2" ]; }
windows_pid() { ps -o pid= -u "$windows_user" | head -1 | tr -d ' '; }
# Keys that reached the witness in [FROM, TO) ms.
keys_between() { awk -v a="$1" -v b="$2" '$1 == "key" && $2 >= a && $2 < b' "$tmp/witness" | wc -l; }
last_key_after() { awk -v a="$1" '$1 == "key" && $2 >= a { t = $2 } END { print t + 0 }' "$tmp/witness"; }
start_typing() {
    "$actor" type $TYPE_MS $(($1 / TYPE_MS)) >/dev/null &
    typist=$!
}
# (Either may have ended by itself already.)
stop_typing() {
    if [ -n "$typist" ]; then
        kill "$typist" 2>/dev/null || true
        wait "$typist" 2>/dev/null || true
    fi
    typist=
}
stop_attacker() {
    if [ -n "$attacker" ]; then
        kill -KILL "$attacker" 2>/dev/null || true
        wait "$attacker" 2>/dev/null || true
    fi
    attacker=
}
# Waits until the lock has been whole (again) after COUNT times before.
whole_again() { wait_until "${2:-10}" more_logged "a zárolás teljes" "$1"; }
# XKillClient of the lock windows once, by the room user, from a client
# connected before (a display may refuse new clients by the moment of the
# kill); a COMMAND given runs just before the kill.
kill_once() {
    rm -f "$tmp/kill-now"
    "${as_room[@]}" "$actor" kill-when "$tmp/kill-now" >"$tmp/kills" 2>&1 &
    attacker=$!
    wait_until 5 grep -q ready "$tmp/kills" || fail "the room user's client did not connect"
    "$@"
    touch "$tmp/kill-now"
    wait_until 5 grep -q killed "$tmp/kills" || fail "the lock window could not be killed"
    killed_at=$(awk '/killed/ { print $2; exit }' "$tmp/kills")
    stop_attacker
}
report() { printf 'attack: %-58s %s\n' "$1" "$2"; }
# After an attack the lock survives: the session is kept, or, on a machine
# too busy to start the windows again within the budget, ended by that rule
# and no other (its log line names the time open). Leaves the outcome in
# $outcome, and a fresh session after an ended one.
kept_or_over_budget() {
    local line
    if ! ended $ends; then
        outcome="session kept"
        return 0
    fi
    line=$(grep -F "a(z) c$sessions munkamenet ($room) befejezve: " "$tmp/service.log" | tail -1)
    case $line in
    *"befejezve: a zárolás nem tartható fenn ("*" ms nyitva)"*) ;;
    *) fail "$1: the session was ended, not for the budget: ${line:-no log line}" ;;
    esac
    outcome="session ended: the windows were back too late on a busy machine (${line##*befejezve: })"
    ends=$((ends + 1))
    fresh_session
}
# The keys of FROM..TO while locked, as milliseconds open; fails past 1 s.
open_ms_within_budget() {
    local keys
    keys=$(keys_between "$2" "$3")
    open_ms=$((keys * TYPE_MS))
    [ "$open_ms" -le 1000 ] || fail "$1: the desktop took keys for $open_ms ms (at most 1000)"
}

# --- Locked at start -----------------------------------------------------------
whole_again 0 20 || fail "the lock never became whole"
start_typing 1000
from=$(now_ms)
wait "$typist"
typist=
[ "$(keys_between "$from" "$(now_ms)")" = 0 ] || fail "keys reach the desktop while locked"
report "locked at start" "0 keys of 50 reached another window"

# --- Signals from the room user ---------------------------------------------------
service_pid=$service
pid_before=$(windows_pid)
"${as_room[@]}" sleep 600 &
as_room_sleep=$!
start_typing 8000
from=$(now_ms)
aimed=0 refused=0
# procps's kill: `kill -SIGNAL PID`, and -1 for every process the user may
# signal (kill -9 -1).
for sig in $(seq 1 31) $(seq 34 64); do
    [ "$sig" = 9 ] || [ "$sig" = 19 ] && continue
    "${as_room[@]}" kill -"$sig" -1 2>/dev/null || true
    for target in "$service_pid" "$pid_before"; do
        aimed=$((aimed + 1))
        "${as_room[@]}" kill -"$sig" "$target" 2>/dev/null || refused=$((refused + 1))
    done
done
for sig in 9 19; do
    "${as_room[@]}" kill -"$sig" -1 2>/dev/null || true
    for target in "$service_pid" "$pid_before"; do
        aimed=$((aimed + 1))
        "${as_room[@]}" kill -"$sig" "$target" 2>/dev/null || refused=$((refused + 1))
    done
done
sleep 0.5
stop_typing
wait "$as_room_sleep" 2>/dev/null || true
[ "$refused" = "$aimed" ] || fail "$((aimed - refused)) of $aimed signals from the room user reached the service or the windows"
kill -0 "$service_pid" || fail "the service ended on the room user's signals"
[ "$(windows_pid)" = "$pid_before" ] || fail "the windows process changed on the room user's signals"
keys=$(keys_between "$from" "$(now_ms)")
[ "$keys" = 0 ] || fail "signals from the room user let $keys keys through"
ended 0 && fail "the session was ended on signals that change nothing"
report "every signal (and kill -9 -1, kill -STOP -1) as the room user" \
    "all $aimed aimed at the service or the windows refused; 0 keys reached another window"

# --- XKillClient once -------------------------------------------------------------
wholes=$(whole_count)
start_typing 3000
from=$(now_ms)
kill_once
whole_again "$wholes" || fail "the lock did not come back after XKillClient"
back_at=$(logged_ms "a zárolás teljes" | tail -1)
wait "$typist" 2>/dev/null || true
typist=
open_ms_within_budget "XKillClient once" "$from" "$(now_ms)"
ends=0
kept_or_over_budget "XKillClient once"
report "XKillClient of the lock window, once" \
    "locked again after $((back_at - killed_at)) ms; keys for $open_ms ms; $outcome"

# --- XKillClient in a loop ---------------------------------------------------------
for interval in 300 2; do
    start_typing 6000
    from=$(now_ms)
    "${as_room[@]}" "$actor" kill-loop "$interval" >"$tmp/kills" 2>&1 &
    attacker=$!
    wait_until 10 ended $ends || fail "XKillClient every $interval ms: the session was not ended"
    ended_at=$(ended_ms)
    # logind would end the room user's processes with the session.
    stop_attacker
    ends=$((ends + 1))
    stop_typing
    open_ms_within_budget "XKillClient every $interval ms" "$from" "$ended_at"
    first=$(awk '/killed/ { print $2; exit }' "$tmp/kills")
    report "XKillClient every $interval ms (the room user's loop)" \
        "session ended $((ended_at - first)) ms after the first kill; keys for $open_ms ms"
    [ "$(logind_mock_calls TerminateSession | tail -1)" = "c$sessions" ] ||
        fail "another session than c$sessions was ended: $(logind_mock_calls TerminateSession)"
    fresh_session
done

# --- The windows process stopped while locked (root's SIGSTOP) ---------------------
wholes=$(whole_count)
pid_before=$(windows_pid)
start_typing 6000
from=$(now_ms)
kill -STOP "$pid_before"
stopped_at=$(now_ms)
whole_again "$wholes" 10 || fail "the lock did not come back after SIGSTOP"
back_at=$(logged_ms "a zárolás teljes" | tail -1)
stop_typing
[ "$(windows_pid)" != "$pid_before" ] || fail "the stopped windows process was not replaced"
open_ms_within_budget "SIGSTOP while locked" "$from" "$(now_ms)"
kept_or_over_budget "SIGSTOP while locked"
report "the windows process stopped (SIGSTOP) while locked" \
    "a new one whole $((back_at - stopped_at)) ms after the stop; keys for $open_ms ms; $outcome"

# --- The display's cookie changed, or taken away, and the window killed -----------
# The room user of a GDM session owns the file of the cookies its X server
# takes (a LightDM room user does not: the file is root's). A changed file
# is read again by the X server, and by the service for each windows
# process; a file taken away (removed, unreadable, a link) leaves the
# windows no way onto the display.
cp "$tmp/cookies" "$tmp/cookies.good"
wholes=$(whole_count)
xauth -q -f "$tmp/cookies" add "$DISPLAY" . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
# The room's own clients (and the test's) have the new cookie too.
install -o "$room" -g "$room" -m 600 "$tmp/cookies" "/home/$room/.Xauthority"
start_typing 3000
from=$(now_ms)
kill_once
whole_again "$wholes" || fail "the lock did not come back with the changed cookie"
back_at=$(logged_ms "a zárolás teljes" | tail -1)
wait "$typist" 2>/dev/null || true
typist=
open_ms_within_budget "a changed cookie" "$from" "$(now_ms)"
kept_or_over_budget "a changed cookie"
report "the display's cookie changed, then XKillClient" \
    "locked again after $((back_at - killed_at)) ms with the new cookie; keys for $open_ms ms; $outcome"

start_typing 6000
from=$(now_ms)
kill_once rm "$tmp/cookies"
wait_until 10 ended $ends || fail "no display access: the session was not ended"
ended_at=$(ended_ms)
ends=$((ends + 1))
stop_typing
cp "$tmp/cookies.good" "$tmp/cookies"
install -o "$room" -g "$room" -m 600 "$tmp/cookies" "/home/$room/.Xauthority"
open_ms_within_budget "no display access" "$from" "$ended_at"
report "the display's cookie file taken away, then XKillClient" \
    "session ended $((ended_at - killed_at)) ms after the kill; keys for $open_ms ms"
fresh_session

# --- The keyboard taken by another program before the windows come back --------------
start_typing 6000
from=$(now_ms)
"${as_room[@]}" "$actor" grab-after-kill >"$tmp/grabber" 2>&1 &
attacker=$!
wait_until 10 ended $ends || fail "a keyboard held by another program: the session was not ended"
ended_at=$(ended_ms)
stop_attacker
ends=$((ends + 1))
stop_typing
grabbed=$(awk '$1 == "key" && $2 < end' end="$ended_at" "$tmp/grabber" | wc -l)
grab_ms=$((grabbed * TYPE_MS))
[ "$grab_ms" -le 1000 ] || fail "the grabbing program took keys for $grab_ms ms (at most 1000)"
open_ms_within_budget "a keyboard held elsewhere" "$from" "$ended_at"
grabbed_at=$(awk '/grabbed/ { print $2; exit }' "$tmp/grabber")
report "the keyboard grabbed by another program before the windows are back" \
    "session ended $((ended_at - grabbed_at)) ms after the grab; keys for $((grab_ms + open_ms)) ms"
fresh_session

# --- A grant's end ----------------------------------------------------------------------
# KEYS_AFTER_END NAME: keys typed from the grant's start into its end and on
# for 7 s; the last that reached the witness after the service locked.
grant() {
    tell_counter "grant $1"
    wait_until 10 more_logged feloldva "$2" || fail "the grant of $1 ms did not unlock the PC"
}
keys_after_end() {
    local locked_at last
    locked_at=$(logged_ms "zárolva: lejárt az idő" | tail -1)
    last=$(last_key_after "$locked_at")
    after_end=0
    [ "$last" = 0 ] || after_end=$((last - locked_at))
    [ "$after_end" -le 5000 ] || fail "$1: keys reached another window $after_end ms after the grant's end"
}
unlocks=$(logged_count feloldva)
locks=$(logged_count "zárolva: lejárt az idő")
start_typing 9000
grant 3000 "$unlocks"
wait_until 10 more_logged "zárolva: lejárt az idő" "$locks" || fail "the grant did not end"
wait "$typist" 2>/dev/null || true
typist=
keys_after_end "a grant's end"
report "(a grant of 3 s ends, no attack)" "keys reached another window $after_end ms after the end"

# --- The windows process stopped during a grant ------------------------------------------
unlocks=$(logged_count feloldva)
locks=$(logged_count "zárolva: lejárt az idő")
start_typing 12000
# Stopped a second before the end: it cannot show the lock when the time
# is up, and it is not yet taken for hung.
grant 4000 "$unlocks"
sleep 3
pid_before=$(windows_pid)
kill -STOP "$pid_before"
wait_until 15 more_logged "zárolva: lejárt az idő" "$locks" || fail "the grant did not end"
wholes=$(whole_count)
whole_again "$((wholes - 1))" 10 || fail "no whole lock after the grant's end"
wait "$typist" 2>/dev/null || true
typist=
keys_after_end "SIGSTOP during a grant"
[ "$(windows_pid)" != "$pid_before" ] || fail "the stopped windows process was not replaced"
report "the windows process stopped (SIGSTOP) during a grant" \
    "keys reached another window $after_end ms after the end"

# --- The service ended and started again mid-grant; the counter's server too ---------
# The kept grant's end on CLOCK_BOOTTIME (its start and length).
kept_end() { awk '$1 == "start" { s = $2 } $1 == "length" { l = $2 } END { print s + l }' "$tmp/state/grant"; }
# The seconds of the last "hátralévő idő: M:SS" of a line starting with TEXT.
logged_left() {
    sed -n "s/^tavlo-station: \[[0-9.]*\] $1.*hátralévő idő: \([0-9:]*\)$/\1/p" "$tmp/service.log" |
        tail -1 | awk -F: '{ print $1 * 60 + $2 }'
}
unlocks=$(logged_count feloldva)
tell_counter "grant 60000"
granted_at=$(now_ms)
wait_until 10 more_logged feloldva "$unlocks" || fail "the grant of a minute did not unlock the PC"
end_before=$(kept_end)
# The server gone first: only the service's own keeping can give the time
# back.
kill -KILL "$counter"
wait "$counter" 2>/dev/null || true
counter=
for how in KILL TERM; do
    sleep 1
    resumes=$(logged_count "a megőrzött idő fut tovább")
    locks=$(logged_count zárolva)
    kill -"$how" "$service"
    wait "$service" 2>/dev/null || true
    restarted_at=$(now_ms)
    start_service
    wait_until 10 more_logged "a megőrzött idő fut tovább" "$resumes" ||
        fail "SIG$how mid-grant: the service did not take up its kept grant"
    [ "$(logged_count zárolva)" = "$locks" ] || fail "SIG$how mid-grant: the PC was locked after the restart"
    resumed=$(logged_left "a megőrzött idő fut tovább")
    expected=$(((granted_at + 60000 - restarted_at + 999) / 1000))
    [ "$resumed" -le "$expected" ] && [ "$resumed" -ge $((expected - 1)) ] ||
        fail "SIG$how mid-grant: $resumed s left after the restart, $expected s expected"
    [ "$(kept_end)" = "$end_before" ] || fail "SIG$how mid-grant: the kept grant's end moved"
    report "the service ended (SIG$how) and started again mid-grant" \
        "$resumed s left, $expected s expected (within a second, none added)"
done
# The counter's server started again (it restores its grant, as the real
# one does from its log): the PC is told the same time, and keeps its count.
/usr/bin/python3 "$src/tests/fake_counter.py" "$tmp/control" "$tmp/counter.state" >>"$tmp/counter.log" 2>&1 &
counter=$!
messages=$(logged_count "üzenet: 101")
wait_until 10 more_logged "üzenet: 101" "$messages" || fail "the restarted server did not tell the PC its time"
locks=$(logged_count zárolva)
sleep 0.5
[ "$(logged_count zárolva)" = "$locks" ] || fail "the PC locked when the server came back"
# The server's word is taken as it comes: what moves the end is only how
# long the word took to arrive (on a busy machine, a tenth of a second or
# more); a second, as for the service's own restart, is what "the same
# time" may mean, and far less than a grant given anew.
moved=$(($(kept_end) - end_before))
[ "${moved#-}" -le 1000 ] || fail "the server's word moved the grant's end by $moved ms"
report "the counter's server started again mid-grant" \
    "told the same time: the grant's end moved by $moved ms; the PC stayed unlocked"
tell_counter end
