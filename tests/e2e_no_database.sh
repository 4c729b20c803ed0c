#!/usr/bin/env bash
# A database that cannot be opened, as an ordinary user meets it: the working
# directory is not writable and has no database yet, the database belongs to
# another user and cannot be read, or a directory has its name. The built
# server runs as that user (nobody, when the test runs as root) on a display
# of its own; two hand-outs by keyboard each go through (the client machine
# hears its "101") and each says on standard error that its row is lost.
#
#   tests/e2e_no_database.sh TAVLO_SERVER TAVLO_CLIENT SOURCE_DIR
#
# Run through tests/isolated.sh so that port 7000 is private to this run.
set -euo pipefail
server_bin=$(realpath "$1")
client_bin=$(realpath "$2")
src=$(realpath "$3")
. "$(dirname "$0")/../scripts/shell-lib.sh"
. "$(dirname "$0")/attendant.sh"
shell_test_setup no-database
client=
trap 'set +e; [ -n "$client" ] && kill "$client" 2>/dev/null; shell_test_cleanup' EXIT
chmod 755 "$tmp"

readonly LOST="A kiadás nem került a naplóba: az adatbázis nincs megnyitva!"
# Root would open any file: the server runs as nobody then.
unprivileged_prefix
run_as=(${unprivileged[@]+"${unprivileged[@]}"})

# Each case prepares WORKDIR (which holds the sample clients.lst) its way.
unwritable_directory() { chmod 555 "$1"; }
anothers_file() {
    # Root's file, unreadable to nobody; without root, one's own unreadable file.
    sqlite3 "$1/tavlosettings.db" <"$src/data/schema.sql"
    chmod 600 "$1/tavlosettings.db"
    [ "$(id -u)" = 0 ] || chmod 000 "$1/tavlosettings.db"
}
a_directory() { mkdir "$1/tavlosettings.db"; }

start_own_display || fail "no display"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
for case in unwritable_directory anothers_file a_directory; do
    work=$tmp/$case
    mkdir "$work"
    cp "$src/data/clients.lst" "$work/"
    $case "$work"
    # What stood at the database's place before the server ran.
    before=$(stat -c '%F %s %Y' "$work/tavlosettings.db" 2>/dev/null || echo none)
    : >"$tmp/server.err"
    open_server "$work" "$tmp/server.err"
    "$client_bin" --from 127.0.0.4 >"$tmp/client.out" 2>/dev/null &
    client=$!
    select_row 3
    hand_out 1
    hand_out 2
    hands_out() { grep -qx 101120000 "$tmp/client.out"; }
    wait_until 5 hands_out || fail "$case: the hand-outs did not reach the machine"
    grep -qx 10160000 "$tmp/client.out" || fail "$case: the first hand-out did not reach the machine"
    # The window reports a lost row once its event comes round, just after
    # the message went out.
    both_lost() { [ "$(grep -cxF "$LOST" "$tmp/server.err" || true)" = 2 ]; }
    wait_until 5 both_lost || true
    count=$(grep -cxF "$LOST" "$tmp/server.err" || true)
    [ "$count" = 2 ] || fail "$case: $count of 2 hand-outs said their row is lost:
$(cat "$tmp/server.err")"
    [ "$(stat -c '%F %s %Y' "$work/tavlosettings.db" 2>/dev/null || echo none)" = "$before" ] ||
        fail "$case: the server made or changed a database: $(ls -l "$work")"
    close_with_alt_k "$main" "$pid"
    kill "$client" 2>/dev/null || true
    wait "$client" 2>/dev/null || true
    client=
    echo "ok: $case: both hand-outs went out and each said its row is lost"
done
