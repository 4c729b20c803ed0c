#!/usr/bin/env bash
# Makes a working directory ready for the server: the sample client address
# list (unless one is there) and the usage-log database with its log table
# (created only when the table is missing; existing rows are never touched).
#   prepare-workdir.sh DIRECTORY [DATA-DIRECTORY]
# DATA-DIRECTORY holds schema.sql and the sample clients.lst: the source
# tree's data/ by default, share/tavlo when installed (the launcher passes it).
#
# The exit status tells the launcher which step failed, so that it can tell
# the attendant what to do about it:
#   0  ready
#   1  bad arguments or another failure
#   3  the directory cannot be created (or is not a directory)
#   4  the sample clients.lst cannot be written into the directory
#   5  the database cannot be created, or its log table cannot be added
#   6  tavlosettings.db is there but cannot be read as a database (not a
#      database, unreadable, a directory, locked): it is left exactly as it is
set -uo pipefail
workdir=${1:?usage: prepare-workdir.sh DIRECTORY [DATA-DIRECTORY]}
# Without one: the source tree's data/ beside scripts/, or the installed
# share/tavlo for the one in libexec/tavlo/.
here=$(cd "$(dirname "$0")" && pwd)
if [ -n "${2:-}" ]; then
    data=$2
elif [ -r "$here/../data/schema.sql" ]; then
    data=$here/../data
else
    data=$here/../../share/tavlo
fi
fail() {
    echo "prepare-workdir: $2" >&2
    exit "$1"
}
# A lock held by a report or a backup is waited out rather than taken for a
# broken file.
sql() { sqlite3 -batch -cmd ".timeout 2000" "$@"; }

{ mkdir -p -- "$workdir" && [ -d "$workdir" ]; } || fail 3 "cannot create the directory $workdir"
if [ ! -e "$workdir/clients.lst" ]; then
    cp -- "$data/clients.lst" "$workdir/clients.lst" ||
        fail 4 "cannot write the sample address list $workdir/clients.lst"
fi
db="$workdir/tavlosettings.db"
existed=0
[ -e "$db" ] || [ -L "$db" ] && existed=1
if ! has_log=$(sql "$db" "select count(*) from sqlite_master where type='table' and name='log';"); then
    [ $existed = 1 ] && fail 6 "$db cannot be read as a database; it is left as it is"
    fail 5 "cannot create the database $db"
fi
if [ "$has_log" = 0 ]; then
    sql "$db" <"$data/schema.sql" || fail 5 "cannot add the log table to $db"
    echo "Created the log table in $db"
fi
