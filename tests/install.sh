#!/usr/bin/env bash
# The installed tree as a desktop user gets it: what `cmake --install` puts
# where, the desktop entry, and the installed launcher preparing the user's
# working directory and starting the server there, on a display of its own;
# what the launcher shows when it cannot.
#   install.sh <build dir> <source dir>
set -euo pipefail
build=$1
src=$2
programs=(tavlo-server tavlo-client tavlo-report)
. "$(dirname "$0")/../scripts/shell-lib.sh"
shell_test_setup install
unprivileged_prefix
id=hu.tavlo.Tavlo

# --- Layout: exactly these files, nothing else (no tests, no helpers). ---
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "cmake --install"; }
expected=(bin/tavlo libexec/tavlo/prepare-workdir libexec/tavlo/tavlo-alert share/tavlo/clients.lst share/tavlo/schema.sql
    "share/applications/$id.desktop" share/applications/hu.tavlo.Report.desktop "share/icons/hicolor/scalable/apps/$id.svg")
expected+=(share/locale/hu/LC_MESSAGES/tavlo-report.mo)
# The station's settings: under the prefix here, in /etc when installed for
# /usr (the package). Nothing of the station starts with a desktop session.
expected+=(etc/tavlo/station.conf)
for p in "${programs[@]}"; do expected+=("bin/$p"); done
# A manual page for every program in bin/, the launcher's too.
for p in tavlo "${programs[@]}"; do expected+=("share/man/man1/$p.1.gz"); done
# The administrator's command that makes a PC a room PC, with its page; the
# station's service with its page, its windows program, its unit, its
# system user and cache folder (under the prefix here, the unit in
# /lib/systemd/system when installed for /usr).
expected+=(sbin/tavlo-station-setup share/man/man8/tavlo-station-setup.8.gz)
expected+=(sbin/tavlo-stationd share/man/man8/tavlo-stationd.8.gz libexec/tavlo-station/tavlo-station-windows
    libexec/tavlo-station/prepare-fonts lib/systemd/system/tavlo-station.service lib/sysusers.d/tavlo-station.conf lib/tmpfiles.d/tavlo-station.conf)
# Each package's documents: copyright and changelog; the server's Hungarian
# guide for the attendant.
for p in tavlo-server tavlo-station; do expected+=("share/doc/$p/copyright" "share/doc/$p/changelog.gz"); done
expected+=(share/doc/tavlo-server/kezelesi-utmutato.md)
for n in 48 128 256; do expected+=("share/icons/hicolor/${n}x$n/apps/$id.png"); done
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) \
    || fail "installed files differ from the list above (< expected, > installed)"
for p in "${programs[@]}"; do
    [ -x "$prefix/bin/$p" ] && file -L "$prefix/bin/$p" | grep -q ELF || fail "bin/$p is not an executable program"
done
for p in libexec/tavlo/tavlo-alert sbin/tavlo-stationd libexec/tavlo-station/tavlo-station-windows; do
    [ -x "$prefix/$p" ] && file -L "$prefix/$p" | grep -q ELF || fail "$p is not a program"
done
[ -x "$prefix/bin/tavlo" ] && [ -x "$prefix/libexec/tavlo/prepare-workdir" ] && [ -x "$prefix/libexec/tavlo/tavlo-alert" ] &&
    [ -x "$prefix/sbin/tavlo-station-setup" ] && [ -x "$prefix/libexec/tavlo-station/prepare-fonts" ] ||
    fail "scripts not executable"
for f in clients.lst schema.sql; do
    cmp -s "$src/data/$f" "$prefix/share/tavlo/$f" || fail "share/tavlo/$f differs from data/$f"
done
for n in 48 128 256; do
    file "$prefix/share/icons/hicolor/${n}x$n/apps/$id.png" | grep -q "PNG image data, $n x $n," \
        || fail "the ${n}x$n icon is not a $n x $n PNG"
done
for page in "$prefix"/share/man/man1/*.1.gz "$prefix"/share/man/man8/*.8.gz; do
    gzip -t "$page" && [ "$(gzip -dc "$page" | head -c 2)" = '.\' ] || fail "$page is not a compressed manual page"
done
gzip -dc "$prefix/share/doc/tavlo-server/changelog.gz" | head -1 | grep -q '^tavlo ([0-9.]*) unstable; urgency=' ||
    fail "the changelog does not start as a Debian changelog"
echo "ok: installed files and modes (${programs[*]}, launcher, data, entry, icons, manual pages, documents)"

# The installed set-up step finds the installed data by itself.
"$prefix/libexec/tavlo/prepare-workdir" "$tmp/prepared" >/dev/null || fail "the installed prepare-workdir failed"
cmp -s "$src/data/clients.lst" "$tmp/prepared/clients.lst" || fail "prepare-workdir did not copy the sample list"
[ "$(sqlite3 "$tmp/prepared/tavlosettings.db" "select count(*) from sqlite_master where name='log'")" = 1 ] ||
    fail "prepare-workdir made no log table"
echo "ok: the installed prepare-workdir prepares a directory from share/tavlo"

entry=$prefix/share/applications/$id.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate rejected the entry"
key() { sed -n "s/^$1=//p" "$entry"; }
[ "$(key Exec)" = tavlo ] && [ "$(key Icon)" = $id ] && [ "$(key Terminal)" = false ] \
    || fail "Exec/Icon/Terminal are $(key Exec)/$(key Icon)/$(key Terminal)"
[ -n "$(key 'Comment\[hu\]')" ] && [ -n "$(key Comment)" ] || fail "the entry needs Comment and Comment[hu]"
echo "ok: desktop entry valid, Exec=tavlo, Icon=$id"

# The report window's menu entry: the server's icon, its own window class.
report_entry=$prefix/share/applications/hu.tavlo.Report.desktop
desktop-file-validate "$report_entry" || fail "desktop-file-validate rejected the report's entry"
rkey() { sed -n "s/^$1=//p" "$report_entry"; }
[ "$(rkey Name)" = "Tavlo – kimutatás" ] && [ "$(rkey Exec)" = "tavlo-report --window" ] &&
    [ "$(rkey Icon)" = $id ] && [ "$(rkey Terminal)" = false ] ||
    fail "the report's entry: Name/Exec/Icon/Terminal are $(rkey Name)/$(rkey Exec)/$(rkey Icon)/$(rkey Terminal)"
echo "ok: the report's entry valid, \"$(rkey Name)\", Exec=$(rkey Exec), Icon=$id"

cmp -s "$src/data/station.conf" "$prefix/etc/tavlo/station.conf" || fail "etc/tavlo/station.conf differs"
grep -qx 'server=' "$prefix/etc/tavlo/station.conf" || fail "station.conf has no server= line to fill in"
unit=$prefix/lib/systemd/system/tavlo-station.service
[ "$(sed -n 's/^ExecStart=//p' "$unit")" = /usr/sbin/tavlo-stationd ] && grep -qx 'Restart=always' "$unit" ||
    fail "the station's unit runs $(sed -n 's/^ExecStart=//p' "$unit")"
echo "ok: station.conf to fill in; the station's unit runs /usr/sbin/tavlo-stationd, restarted always"

# --- The launcher, from a tree installed for /usr but staged under DESTDIR
# (it must find everything relative to itself). ---
DESTDIR=$tmp/dest cmake --install "$build" --prefix /usr >/dev/null
launcher=$tmp/dest/usr/bin/tavlo
home=$tmp/home
mkdir -p "$home"

start_own_display || fail "no display"

# Starts the launcher with the given environment, waits for the window,
# checks that the server runs in the expected directory (the launcher's own
# process, replaced by the server) and closes it with Alt+K. With
# expect_box set, the server must first show its start-up message box
# ("Tavlo – hiba"), which is closed with Return.
expect_box=
no_message_box() { ! window_titled tavlo-server "Tavlo – hiba" >/dev/null; }
start_and_close() {
    local want_dir=$1 box
    shift
    env -u XDG_DATA_HOME "$@" "$launcher" >"$tmp/out.txt" 2>&1 &
    pid=$!
    win=$(timeout 20 xdotool search --sync --name "^Tavlo - Szerver" | head -1) \
        || { cat "$tmp/out.txt"; fail "the window did not appear"; }
    if [ -n "$expect_box" ]; then
        wait_until 20 window_titled tavlo-server "Tavlo – hiba" >/dev/null ||
            fail "no start-up message box"
        box=$(window_titled tavlo-server "Tavlo – hiba")
        xdotool windowfocus --sync "$box" 2>/dev/null || true
        xdotool key --window "$box" Return
        wait_until 10 no_message_box || fail "the start-up message box did not close"
    fi
    [ "$(readlink "/proc/$pid/cwd")" = "$want_dir" ] || fail "the server runs in $(readlink "/proc/$pid/cwd")"
    [ "$(readlink "/proc/$pid/exe")" = "$tmp/dest/usr/bin/tavlo-server" ] \
        || fail "the launcher did not exec the staged server"
    wmclass=$(xprop -id "$win" WM_CLASS | sed -n 's/.*", "\(.*\)"$/\1/p')
    [ "$wmclass" = "$(key StartupWMClass)" ] || fail "window class $wmclass, entry says $(key StartupWMClass)"
    close_with_alt_k "$win" "$pid"
    [ $rc = 0 ] || fail "exit status $rc"
}

# First start: the default place, made from nothing.
work=$home/.local/share/tavlo
start_and_close "$work" HOME="$home"
cmp -s "$src/data/clients.lst" "$work/clients.lst" || fail "no sample clients.lst in $work"
[ "$(sqlite3 "$work/tavlosettings.db" "select count(*) from sqlite_master where name='log'")" = 1 ] \
    || fail "no log table in $work/tavlosettings.db"
echo "ok: first start prepared $work and the server ran there (class $wmclass)"

# A later start through XDG_DATA_HOME finds its own list and rows untouched.
xdg=$tmp/xdg
mkdir -p "$xdg"
cp -r "$work" "$xdg/tavlo"
printf '10.1.1.1\n10.1.1.2\n' >"$xdg/tavlo/clients.lst"
sqlite3 "$xdg/tavlo/tavlosettings.db" "insert into log values (NULL, 21, 1781740800, 1781742600, 1800);"
start_and_close "$xdg/tavlo" HOME="$home" XDG_DATA_HOME="$xdg"
[ "$(cat "$xdg/tavlo/clients.lst")" = $'10.1.1.1\n10.1.1.2' ] || fail "clients.lst was changed"
[ "$(sqlite3 "$xdg/tavlo/tavlosettings.db" 'select machine, granted from log')" = "21|1800" ] \
    || fail "the logged row did not survive"
echo "ok: XDG_DATA_HOME honoured; an existing clients.lst and logged rows survive a start"

# A database file that cannot be read does not stop the launcher: the server
# starts, opens the file itself and reports the failure in its window; the
# file stays exactly as it was.
bad=$tmp/bad
for kind in garbage directory; do
    dir=$bad/db-$kind/tavlo
    mkdir -p "$dir"
    case $kind in
    garbage) echo "not a database" >"$dir/tavlosettings.db" ;;
    directory) mkdir "$dir/tavlosettings.db" ;;
    esac
    # A file that is not a database cannot give back the running grants:
    # a message box says so. One that does not open is said on the status line.
    expect_box=
    [ $kind = garbage ] && expect_box=1
    start_and_close "$dir" HOME="$home" XDG_DATA_HOME="$bad/db-$kind"
    expect_box=
    grep -qxF "tavlo: A felhasználási napló nem olvasható adatbázisként: $dir/tavlosettings.db. A fájl változatlan marad; a szerver elindul, és az ablakában jelzi a hibát. Ha van róla mentése, a szerver bezárása után másolja vissza." "$tmp/out.txt" ||
        { cat "$tmp/out.txt"; fail "$kind: the launcher did not say why it started anyway"; }
done
[ "$(cat "$bad/db-garbage/tavlo/tavlosettings.db")" = "not a database" ] || fail "a broken database was changed"
[ -z "$(ls -A "$bad/db-directory/tavlo/tavlosettings.db")" ] || fail "something was written into the directory"
echo "ok: a database file that is not a database (said in the server's start-up box), or a directory in its place, is left alone and the server starts"

# Every problem that stops the launcher is shown in a message box captioned
# "Tavlo – hiba" on the user's display, with the same Hungarian line on stderr, the
# path and what to do; the exit status is 1 and no server starts. Directories
# that must be unwritable are tried as an ordinary user (root would write
# into them): nobody, when the test runs as root, started in a folder it may
# enter.
chmod 755 "$tmp"
cd "$tmp"
mkdir -p "$bad/file/.local" "$bad/ro" "$bad/ro-dir/tavlo" "$bad/ro-db/tavlo" "$bad/no-sqlite3"
: >"$bad/file/.local/share"
cp "$src/data/clients.lst" "$bad/ro-db/tavlo/"
chmod 555 "$bad/ro" "$bad/ro-dir/tavlo" "$bad/ro-db/tavlo"
ln -s "$(command -v readlink)" "$(command -v dirname)" "$bad/no-sqlite3/"
cp -a "$tmp/dest" "$bad/no-server"
rm "$bad/no-server/usr/bin/tavlo-server"
again="majd indítsa újra a Tavlót."
reinstall="Telepítse újra a tavlo-server csomagot (sudo apt install --reinstall tavlo-server)."
# who (any user, or an ordinary one) | launcher | setting | the message
cases=(
    "ordinary|$launcher|XDG_DATA_HOME=$bad/ro|Nem hozható létre a munkakönyvtár: $bad/ro/tavlo. Ellenőrizze, hogy a szülőkönyvtára írható-e, és hogy az útvonalon nincs-e ugyanilyen nevű fájl, $again"
    "any|$launcher|HOME=$bad/file|Nem hozható létre a munkakönyvtár: $bad/file/.local/share/tavlo. Ellenőrizze, hogy a szülőkönyvtára írható-e, és hogy az útvonalon nincs-e ugyanilyen nevű fájl, $again"
    "ordinary|$launcher|XDG_DATA_HOME=$bad/ro-dir|A munkakönyvtárba nem írható a gépek címlistája: $bad/ro-dir/tavlo/clients.lst. Tegye írhatóvá a könyvtárat, $again"
    "ordinary|$launcher|XDG_DATA_HOME=$bad/ro-db|Nem hozható létre a felhasználási napló adatbázisa: $bad/ro-db/tavlo/tavlosettings.db. Ellenőrizze, hogy a munkakönyvtár írható-e, és van-e szabad hely a lemezen, $again"
    "any|$launcher|HOME=home|Nem található a felhasználó saját könyvtára: sem az XDG_DATA_HOME, sem a HOME nem abszolút útvonal (HOME=home). Állítsa be a HOME változót a saját könyvtárára, $again"
    "any|$launcher|PATH=$bad/no-sqlite3|Az adatbázis előkészítéséhez szükséges sqlite3 program nincs telepítve. Telepítse az sqlite3 csomagot (sudo apt install sqlite3), $again"
    "any|$bad/no-server/usr/bin/tavlo|HOME=$home|Hiányzik a Tavlo szerverprogramja: $bad/no-server/usr/bin/tavlo-server. $reinstall"
)
for c in "${cases[@]}"; do
    IFS='|' read -r user prog setting want <<<"$c"
    run=(env -u XDG_DATA_HOME HOME="$home" "$setting" "$prog")
    as=$(id -un 2>/dev/null || id -u)
    if [ "$user" = ordinary ] && [ ${#unprivileged[@]} -gt 0 ]; then
        run=("${unprivileged[@]}" "${run[@]}")
        as=nobody
    fi
    "${run[@]}" >"$tmp/out.txt" 2>"$tmp/err.txt" &
    pid=$!
    wait_until 20 window_titled tavlo-alert "Tavlo – hiba" >/dev/null ||
        { cat "$tmp/err.txt"; fail "$setting: no message box captioned \"Tavlo – hiba\""; }
    win=$(window_titled tavlo-alert "Tavlo – hiba")
    press_and_wait Return "$win" "$pid"
    [ $rc = 1 ] || fail "$setting: exit status $rc"
    grep -qxF "tavlo: $want" "$tmp/err.txt" || { cat "$tmp/err.txt"; fail "$setting: not the expected line on stderr"; }
    echo "ok: $setting as $as: \"Tavlo – hiba\" box, exit status 1: $want"
done
[ -e "$bad/ro-db/tavlo/tavlosettings.db" ] && fail "a database appeared in a read-only directory"
if xdotool search --name "^Tavlo - Szerver" >/dev/null 2>&1; then fail "a server started anyway"; fi

# Without a display the launcher only prints, and does not wait for anyone.
timeout 20 env -u DISPLAY -u XDG_DATA_HOME HOME="$bad/file" "$launcher" >/dev/null 2>"$tmp/err.txt" && rc=0 || rc=$?
[ $rc = 1 ] || fail "without a display: exit status $rc"
grep -q "^tavlo: Nem hozható létre a munkakönyvtár: $bad/file/.local/share/tavlo\." "$tmp/err.txt" ||
    { cat "$tmp/err.txt"; fail "without a display: no line on stderr"; }
echo "ok: without a display the problem is printed and the launcher exits 1"
