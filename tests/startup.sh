#!/usr/bin/env bash
# The server as a newcomer starts it: a working directory prepared by the
# set-up script, command-line arguments that change nothing, the window on a
# display of its own, closed by its exit button's mnemonic.
#   startup.sh <tavlo-server> <source dir>
set -euo pipefail
server=$1
src=$2
. "$(dirname "$0")/../scripts/shell-lib.sh"
shell_test_setup startup
work=$tmp

# Set-up: sample list, database with its log table; a second run keeps rows.
bash "$src/scripts/prepare-workdir.sh" "$work" >/dev/null
[ "$(wc -l < "$work/clients.lst")" = 8 ] || fail "sample clients.lst should have 8 lines"
[ "$(sed -n 4p "$work/clients.lst")" = 127.0.0.4 ] || fail "line 3 should be 127.0.0.4"
sqlite3 "$work/tavlosettings.db" "insert into log values (NULL, 21, 1781740800, 1781742600, 1800);"
bash "$src/scripts/prepare-workdir.sh" "$work" >/dev/null
[ "$(sqlite3 "$work/tavlosettings.db" 'select machine, end - start, granted from log')" = "21|1800|1800" ] \
    || fail "the log table should accept the row statement and keep its rows"
echo "ok: working directory prepared; the log table takes the row statement"

start_own_display || fail "no display"

cd "$work"
"$server" --help -v --version extra arguments >"$work/out.txt" 2>&1 &
pid=$!
version=$(tavlo_version "$(dirname "$server")")
[ -n "$version" ] || fail "no version in the build directory of $server"
win=$(timeout 20 xdotool search --sync --name "^Tavlo - Szerver $version$" | head -1) \
    || fail "the window did not appear"
kill -0 "$pid" || fail "the server ended on its arguments"
geometry=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p')
[ "$geometry" = 640x480 ] || fail "window is $geometry, not 640x480"
echo "ok: window shown at 640x480 despite the command-line arguments"

close_with_alt_k "$win" "$pid"
[ $rc = 0 ] || fail "exit status $rc"
echo "ok: Alt+K closed the window without a question, exit status 0"
