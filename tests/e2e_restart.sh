#!/usr/bin/env bash
# A running grant survives the server being killed, as it happens in a room:
# the built server in a prepared working directory on a display of its own,
# a client machine at 127.0.0.4 (row 3) watched by tavlo-client, 10 minutes
# handed out with the keyboard, SIGKILL, a new start in the same directory.
# The machine must hear nothing and row 3 must show the same grant (the list
# is compared pixel for pixel, the used and remaining columns left out).
# Then the grant is ended with 0 minutes, the window closed with Alt+K and
# started once more: the machine hears "199" at the first tick.
#
#   tests/e2e_restart.sh TAVLO_SERVER TAVLO_CLIENT SOURCE_DIR
#
# TAVLO_SCREENSHOT=FILE keeps the screenshot of the restored grant there.
# Run through tests/isolated.sh so that port 7000 is private to this run.
set -euo pipefail
server_bin=$(realpath "$1")
client_bin=$(realpath "$2")
src=$(realpath "$3")
. "$(dirname "$0")/../scripts/shell-lib.sh"
. "$(dirname "$0")/attendant.sh"
shell_test_setup restart
work=$tmp/run
client=
trap 'set +e; [ -n "$client" ] && kill "$client" 2>/dev/null; shell_test_cleanup' EXIT

readonly ROW=3 FROM=127.0.0.4

lines() { if [ -f "$tmp/client.out" ]; then wc -l <"$tmp/client.out"; else echo 0; fi; }
has_lines() { [ "$(lines)" -ge "$1" ]; }
gone() { ! kill -0 "$1" 2>/dev/null; }
start_server() { open_server "$work" "$tmp/server.log"; }
# tavlo-client from the row's address, its messages appended to client.out.
start_client() {
    "$client_bin" --from "$FROM" >>"$tmp/client.out" 2>>"$tmp/client.err" &
    client=$!
}
# Rows 2 to 5 of the list in its first six columns (the used and remaining
# times change), with row 0 selected as after a start: the selection's
# colour stays out of the picture even when a busy machine puts it a row lower.
# The list is redrawn on every tick, so a shot is taken until two in a row
# agree: neither then caught it half drawn.
list_shot() {
    select_row 0
    sleep 3.2 # one tick redraws the list
    local try same
    for try in 1 2 3 4 5 6 7 8; do
        import -window "$main" "$1"
        convert "$1" -crop 735x90+0+100 +repage "$1.now.png"
        same=$(compare -metric AE "$1.now.png" "$1.list.png" null: 2>&1) || true
        mv "$1.now.png" "$1.list.png"
        [ "$same" = 0 ] && return 0
        sleep 0.4
    done
    fail "the list did not stay the same for two shots in a row"
}

start_own_display || fail "no display"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
bash "$src/scripts/prepare-workdir.sh" "$work" >/dev/null
[ "$(sed -n $((ROW + 1))p "$work/clients.lst")" = $FROM ] || fail "line $ROW is not $FROM"

# --- 10 minutes to row 3, then SIGKILL ------------------------------------------
start_server
start_client
wait_until 10 has_lines 1 || fail "the client got nothing (connected?)"
select_row $ROW
hand_out 10
wait_until 5 grep -qx 101600000 "$tmp/client.out" || fail "the client did not get 101600000"
[ "$(sqlite3 "$work/tavlosettings.db" 'select machine, end - start from log')" = "21|600" ] ||
    fail "the hand-out's row is not in the log"
list_shot "$tmp/before.png"
echo "ok: 10 minutes handed out to row $ROW; the client got 101600000"

kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
wait_until 10 gone "$client" || fail "the client did not see the connection end"
echo "ok: the server killed with SIGKILL"

# --- Start again: the grant is back, nothing is sent ---------------------------
: >"$tmp/client.out"
start_server
start_client
sleep 7 # two ticks
[ "$(lines)" = 0 ] || fail "the restored machine was sent: $(tr '\n' ' ' <"$tmp/client.out")"
list_shot "$tmp/after.png"
cp "$tmp/after.png" "${TAVLO_SCREENSHOT:-$tmp/restored.png}"
diff=$(compare -metric AE "$tmp/before.png.list.png" "$tmp/after.png.list.png" null: 2>&1) || true
[ "$diff" = 0 ] || fail "row $ROW does not show the same grant after the restart ($diff pixels differ)"
[ "$(lines)" = 0 ] || fail "the restored machine was sent: $(tr '\n' ' ' <"$tmp/client.out")"
echo "ok: after the restart row $ROW shows the same grant and the client hears nothing"

# --- End it with 0 minutes, close with Alt+K, start again: "199" ----------------
select_row $ROW
hand_out 0
wait_until 5 grep -qx 1010 "$tmp/client.out" || fail "the client did not get 1010"
close_with_alt_k "$main" "$pid"
[ "$rc" = 0 ] || fail "the server ended with an error"
wait_until 10 gone "$client" || fail "the client did not see the connection end"
: >"$tmp/client.out"
start_server
start_client
wait_until 4 has_lines 1 || fail "no message within the first tick after the start"
[ "$(head -1 "$tmp/client.out")" = 199 ] || fail "the first message is $(head -1 "$tmp/client.out")"
echo "ok: the grant ended with 0 minutes stays ended; the machine hears 199 at the first tick"
close_with_alt_k "$main" "$pid"
