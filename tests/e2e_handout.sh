#!/usr/bin/env bash
# The attendant's hand-out, once, end to end, as a person would do it:
# the built server on an X display of its own, driven by the keyboard through
# xdotool, a client machine at 127.0.0.4 (row 3 of the sample list) watched
# by tavlo-client, the usage log read back with the sqlite3 tool.
#
#   tests/e2e_handout.sh TAVLO_SERVER TAVLO_CLIENT SOURCE_DIR
#
# Needs Xvfb, xdotool, ImageMagick's import, sqlite3 and ss (iproute2).
# TAVLO_SCREENSHOT=FILE keeps the screenshot of the running hand-out there
# (otherwise it goes to the temporary directory and is removed with it).
# Run through tests/isolated.sh so that port 7000 is private to this run.
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 TAVLO_SERVER TAVLO_CLIENT SOURCE_DIR" >&2
    exit 2
fi
server_bin=$(realpath "$1")
client_bin=$(realpath "$2")
src=$(realpath "$3")

for tool in Xvfb xdotool import sqlite3 ss; do
    command -v "$tool" >/dev/null || { echo "e2e_handout: missing tool '$tool'" >&2; exit 1; }
done

. "$(dirname "$0")/../scripts/shell-lib.sh"
. "$(dirname "$0")/attendant.sh"
test_locale
version=$(tavlo_version "$(dirname "$server_bin")")
[ -n "$version" ] || { echo "e2e_handout: no version in the build directory of $server_bin" >&2; exit 1; }
readonly MAIN_TITLE="Tavlo - Szerver $version"
readonly DIALOG_TITLE="Idő beállítása"
readonly CLIENT_ADDR=127.0.0.4 # line 3 of the sample clients.lst, so row 3
readonly ROW=3
# CodeNum(3) with the weights of src/functions.cpp: 3 is the lowest base-4
# digit of the slot number, and the lowest weight is 7.
readonly CODED_ROW=21
readonly GRANT_MINUTES=1

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavlo-e2e.XXXXXX")
workdir=$tmp/run
shot=${TAVLO_SCREENSHOT:-$tmp/handout.png}
xvfb=
server_pid=
client_pid=
failed=1

now_ms() { echo $(($(date +%s%N) / 1000000)); }
seconds() { printf '%d.%d' $(($1 / 1000)) $(($1 % 1000 / 100)); } # ms -> s.d
start_ms=$(now_ms)
step() { printf '[%5s s] %s\n' "$(seconds $(($(now_ms) - start_ms)))" "$*"; }

fail() {
    echo "e2e_handout: FAILED: $*" >&2
    exit 1
}

show_file() {
    if [ -s "$2" ]; then
        echo "---- $1 ($2):" >&2
        tail -n 40 "$2" >&2
    fi
}

stop_pid() {
    local pid=$1
    [ -n "$pid" ] || return 0
    kill -0 "$pid" 2>/dev/null || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 30); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
    local rc=$?
    set +e
    if [ "$failed" = 1 ]; then
        show_file "client output" "$tmp/client.out"
        show_file "client errors" "$tmp/client.err"
        show_file "server output" "$tmp/server.log"
        if [ -f "$workdir/tavlosettings.db" ]; then
            echo "---- log table:" >&2
            sqlite3 "$workdir/tavlosettings.db" 'select * from log' >&2
        fi
    fi
    stop_pid "$client_pid"
    stop_pid "$server_pid"
    stop_own_display
    wait 2>/dev/null
    rm -rf "$tmp"
    exit "$rc"
}
trap cleanup EXIT
trap 'echo "e2e_handout: interrupted" >&2; exit 130' INT
trap 'echo "e2e_handout: terminated" >&2; exit 143' TERM

lines() { if [ -f "$tmp/client.out" ]; then wc -l <"$tmp/client.out"; else echo 0; fi; }
line() { sed -n "$1p" "$tmp/client.out"; }
has_lines() { [ "$(lines)" -ge "$1" ]; }
running() { kill -0 "$1" 2>/dev/null; }
# The server may hold the database for a moment; wait for it, do not fail.
sql() { sqlite3 -cmd '.timeout 5000' "$workdir/tavlosettings.db" "$1"; }
listening() { ss -Hltn 'sport = :7000' | grep -q .; }
not_running() { ! kill -0 "$1" 2>/dev/null; }

# The visible window of the server whose title is exactly NAME (xdotool's own
# name search only sees the Latin-1 title, which GTK leaves out for a title
# with "ő", so the UTF-8 titles are compared here).
window_named() {
    local id
    for id in $(xdotool search --onlyvisible --classname tavlo-server 2>/dev/null); do
        if [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ]; then
            echo "$id"
            return 0
        fi
    done
    return 1
}
find_window() {
    local name=$1 seconds=$2 id
    local deadline=$(($(date +%s%N) + seconds * 1000000000))
    until id=$(window_named "$name"); do
        [ "$(date +%s%N)" -lt "$deadline" ] || return 1
        sleep 0.1
    done
    echo "$id"
}

# --- 1. A display of our own -------------------------------------------------
start_own_display || fail "found no free X display number"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY
step "Xvfb is running on display $DISPLAY"

# --- 2. The working directory, as scripts/run.sh prepares it -------------------
bash "$src/scripts/prepare-workdir.sh" "$workdir" >/dev/null
[ "$(sed -n 4p "$workdir/clients.lst")" = "$CLIENT_ADDR" ] ||
    fail "line $ROW of the sample clients.lst is not $CLIENT_ADDR"
[ "$(sql 'select count(*) from log')" = 0 ] ||
    fail "the fresh log table is not empty"
step "working directory prepared: $workdir"

# --- 3. The server ------------------------------------------------------------
if listening; then
    fail "port 7000 is already in use here (run through tests/isolated.sh as root)"
fi
(cd "$workdir" && exec "$server_bin") >"$tmp/server.log" 2>&1 &
server_pid=$!
main=$(find_window "$MAIN_TITLE" 20) || fail "the window \"$MAIN_TITLE\" did not appear"
wait_until 10 listening ||
    fail "the server does not listen on port 7000"
# Wide enough for every column text; the list spreads its columns over it.
xdotool windowsize --sync "$main" 1000 560
step "server window $main is up and listening on port 7000"

# --- 4. A client machine at 127.0.0.4 -------------------------------------------
"$client_bin" --from "$CLIENT_ADDR" >"$tmp/client.out" 2>"$tmp/client.err" &
client_pid=$!
wait_until 10 has_lines 1 || fail "the client got nothing within 10 s (connected? see below)"
[ "$(line 1)" = 199 ] || fail "the first message to the client is '$(line 1)', not 199"
step "client $CLIENT_ADDR connected; the server tells it '199' (no time)"

# --- 5. Row 3 selected by keyboard ----------------------------------------------
# A click into the list gives it the focus (and selects whatever row it hits);
# Home goes to row 0, three times Down to row 3.
select_row $ROW
step "list focused; Home, Down, Down, Down pressed"

# --- 6. Alt+i, one minute ------------------------------------------------------
before=$(lines)
handout_from=$(date +%s)
xdotool windowfocus --sync "$main"
xdotool key alt+i
dialog=$(find_window "$DIALOG_TITLE" 10) || fail "Alt+i did not open the dialog \"$DIALOG_TITLE\""
xdotool windowfocus --sync "$dialog"
xdotool key ctrl+a
xdotool type "$GRANT_MINUTES"
xdotool key Return
dialog_gone() { ! window_named "$DIALOG_TITLE" >/dev/null; }
wait_until 10 dialog_gone ||
    fail "the dialog did not close on Return"
step "Alt+i, typed $GRANT_MINUTES in \"$DIALOG_TITLE\", Enter"

# --- 7. The start message and the log row ----------------------------------------
# Ticks before the answer may still have sent "199"; the first other message
# must be the hand-out.
handout_line=
first_other() {
    local n
    for ((n = before + 1; n <= $(lines); n++)); do
        if [ "$(line "$n")" != 199 ]; then
            handout_line=$n
            return 0
        fi
    done
    return 1
}
wait_until 5 first_other || fail "no message other than 199 reached $CLIENT_ADDR within 5 s" \
    "(row $ROW was not the target?)"
t_handout=$(now_ms)
handout_to=$(date +%s)
expected="101$((GRANT_MINUTES * 60000))"
[ "$(line "$handout_line")" = "$expected" ] ||
    fail "the client got '$(line "$handout_line")', expected '$expected'"
step "client got '$expected' ($GRANT_MINUTES min in milliseconds)"

# The server sends the message before it writes the row: give it a moment.
logged() { [ "$(sql 'select count(*) from log')" != 0 ]; }
wait_until 5 logged || fail "no row in the log table 5 s after the hand-out"
rows=$(sql 'select count(*) from log')
[ "$rows" = 1 ] || fail "the log has $rows rows, expected 1"
IFS='|' read -r machine start span granted < <(sql 'select machine, start, end - start, granted from log')
[[ "$machine" =~ ^[0-9]+$ ]] || fail "log.machine is '$machine', not a non-negative integer"
[ "$machine" = "$CODED_ROW" ] || fail "log.machine is $machine, expected CodeNum($ROW) = $CODED_ROW"
[ "$span" = $((GRANT_MINUTES * 60)) ] || fail "log end - start is $span, expected $((GRANT_MINUTES * 60))"
[ "$granted" = $((GRANT_MINUTES * 60)) ] || fail "log.granted is $granted, expected $((GRANT_MINUTES * 60))"
if [ "$start" -lt "$handout_from" ] || [ "$start" -gt "$handout_to" ]; then
    fail "log.start is $start, not within the hand-out ($handout_from..$handout_to)"
fi
step "log row: machine $machine, start $start, end - start $span, granted $granted"

# --- 8. Screenshot while the time runs -----------------------------------------
# The list shows a hand-out at the next tick; after two ticks the used time
# is no longer empty either.
sleep 6.5
[ "$(lines)" = "$handout_line" ] || fail "the client got '$(line $((handout_line + 1)))' while its time ran"
mkdir -p "$(dirname "$shot")"
import -window "$main" "$shot"
[ -s "$shot" ] || fail "the screenshot $shot is empty"
step "screenshot of the running hand-out: $shot"

# --- 9. The time runs out --------------------------------------------------------
# 60 s are 20 ticks of 3 s; the 20th sends "199", 57 to 60 s after the hand-out.
wait_until 75 has_lines $((handout_line + 1)) || fail "no '199' within 75 s of the hand-out"
t_timeout=$(now_ms)
[ "$(line $((handout_line + 1)))" = 199 ] ||
    fail "after the hand-out the client got '$(line $((handout_line + 1)))', expected 199"
took=$(seconds $((t_timeout - t_handout)))
if [ $((t_timeout - t_handout)) -lt 55000 ] || [ $((t_timeout - t_handout)) -gt 75000 ]; then
    fail "the time-out came $took s after the hand-out, expected about 57 to 60 s"
fi
step "client got '199' $took s after the hand-out, nothing in between"

# --- 10. Alt+k ------------------------------------------------------------------
close_with_alt_k "$main" "$server_pid"
server_pid=
[ "$rc" = 0 ] || fail "the server ended with status $rc"
step "Alt+k: the server ended with status 0"

wait_until 10 not_running "$client_pid" || fail "the client still runs 10 s after the server ended"
client_rc=0
wait "$client_pid" || client_rc=$?
client_pid=
[ "$client_rc" = 0 ] || fail "the client ended with status $client_rc, expected 0"
grep -q "connection closed by the server" "$tmp/client.err" ||
    fail "the client did not report the connection closed"
step "the client saw the connection closed and ended with status 0"

failed=0
cat <<EOF
e2e_handout: PASSED
  - own display $DISPLAY; fresh working directory from scripts/prepare-workdir.sh
  - server window up, listening; client $CLIENT_ADDR told '199' while without time
  - row $ROW chosen by keyboard (Home, Down x3), Alt+i, $GRANT_MINUTES minute typed
  - client got '$expected'; log row machine=$machine (CodeNum($ROW)), end-start=$span, granted=$granted
  - no message while the time ran; '199' after $took s
  - Alt+k ended the server with status 0; the client saw the connection closed
EOF
