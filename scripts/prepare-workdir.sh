#!/usr/bin/env bash
# Makes a working directory ready for the server: the sample client address
# list (unless one is there) and the usage-log database with its log table
# (created only when the table is missing; existing rows are never touched).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
workdir=${1:?usage: prepare-workdir.sh DIRECTORY}
mkdir -p "$workdir"
[ -e "$workdir/clients.lst" ] || cp "$root/data/clients.lst" "$workdir/clients.lst"
db="$workdir/tavlosettings.db"
has_log=$(sqlite3 "$db" "select count(*) from sqlite_master where type='table' and name='log';")
if [ "$has_log" = 0 ]; then
    sqlite3 "$db" < "$root/data/schema.sql"
    echo "Created the log table in $db"
fi
