#!/usr/bin/env bash
# Makes a working directory ready for the server: the sample client address
# list (unless one is there) and the usage-log database with its log table
# (created only when the table is missing; existing rows are never touched).
#   prepare-workdir.sh DIRECTORY [DATA-DIRECTORY]
# DATA-DIRECTORY holds schema.sql and the sample clients.lst: the source
# tree's data/ by default, share/tavlo when installed (the launcher passes it).
set -euo pipefail
workdir=${1:?usage: prepare-workdir.sh DIRECTORY [DATA-DIRECTORY]}
data=${2:-$(cd "$(dirname "$0")/.." && pwd)/data}
mkdir -p "$workdir"
[ -e "$workdir/clients.lst" ] || cp "$data/clients.lst" "$workdir/clients.lst"
db="$workdir/tavlosettings.db"
has_log=$(sqlite3 "$db" "select count(*) from sqlite_master where type='table' and name='log';")
if [ "$has_log" = 0 ]; then
    sqlite3 "$db" < "$data/schema.sql"
    echo "Created the log table in $db"
fi
