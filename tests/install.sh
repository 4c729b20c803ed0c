#!/usr/bin/env bash
# The installed tree as a desktop user gets it: what `cmake --install` puts
# where, the desktop entry, and the installed launcher preparing the user's
# working directory and starting the server there, on a display of its own.
#   install.sh <build dir> <source dir>
set -euo pipefail
build=$1
src=$2
programs=(tavlo-server tavlo-client tavlo-report)
. "$(dirname "$0")/shell_test.sh"
shell_test_setup install
id=hu.tavlo.Tavlo

# --- Layout: exactly these files, nothing else (no tests, no helpers). ---
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "cmake --install"; }
expected=(bin/tavlo libexec/tavlo/prepare-workdir share/tavlo/clients.lst share/tavlo/schema.sql
    "share/applications/$id.desktop" "share/icons/hicolor/scalable/apps/$id.svg")
for p in "${programs[@]}"; do expected+=("bin/$p"); done
for n in 48 128 256; do expected+=("share/icons/hicolor/${n}x$n/apps/$id.png"); done
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) \
    || fail "installed files differ from the list above (< expected, > installed)"
for p in "${programs[@]}"; do
    [ -x "$prefix/bin/$p" ] && file -L "$prefix/bin/$p" | grep -q ELF || fail "bin/$p is not an executable program"
done
[ -x "$prefix/bin/tavlo" ] && [ -x "$prefix/libexec/tavlo/prepare-workdir" ] || fail "scripts not executable"
for f in clients.lst schema.sql; do
    cmp -s "$src/data/$f" "$prefix/share/tavlo/$f" || fail "share/tavlo/$f differs from data/$f"
done
for n in 48 128 256; do
    file "$prefix/share/icons/hicolor/${n}x$n/apps/$id.png" | grep -q "PNG image data, $n x $n," \
        || fail "the ${n}x$n icon is not a $n x $n PNG"
done
echo "ok: installed files and modes (${programs[*]}, launcher, data, entry, icons)"

entry=$prefix/share/applications/$id.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate rejected the entry"
key() { sed -n "s/^$1=//p" "$entry"; }
[ "$(key Exec)" = tavlo ] && [ "$(key Icon)" = $id ] && [ "$(key Terminal)" = false ] \
    || fail "Exec/Icon/Terminal are $(key Exec)/$(key Icon)/$(key Terminal)"
[ -n "$(key 'Comment\[hu\]')" ] && [ -n "$(key Comment)" ] || fail "the entry needs Comment and Comment[hu]"
echo "ok: desktop entry valid, Exec=tavlo, Icon=$id"

# --- The launcher, from a tree installed for /usr but staged under DESTDIR
# (it must find everything relative to itself). ---
DESTDIR=$tmp/dest cmake --install "$build" --prefix /usr >/dev/null
launcher=$tmp/dest/usr/bin/tavlo
home=$tmp/home
mkdir -p "$home"

start_own_display || fail "no display"

# Starts the launcher with the given environment, waits for the window,
# checks that the server runs in the expected directory (the launcher's own
# process, replaced by the server) and closes it with Alt+K.
start_and_close() {
    local want_dir=$1
    shift
    env -u XDG_DATA_HOME "$@" "$launcher" >"$tmp/out.txt" 2>&1 &
    pid=$!
    win=$(timeout 20 xdotool search --sync --name "^Tavlo - Szerver" | head -1) \
        || { cat "$tmp/out.txt"; fail "the window did not appear"; }
    [ "$(readlink "/proc/$pid/cwd")" = "$want_dir" ] || fail "the server runs in $(readlink "/proc/$pid/cwd")"
    [ "$(readlink "/proc/$pid/exe")" = "$tmp/dest/usr/bin/tavlo-server" ] \
        || fail "the launcher did not exec the staged server"
    wmclass=$(xprop -id "$win" WM_CLASS | sed -n 's/.*", "\(.*\)"$/\1/p')
    [ "$wmclass" = "$(key StartupWMClass)" ] || fail "window class $wmclass, entry says $(key StartupWMClass)"
    xdotool windowfocus --sync "$win" 2>/dev/null || true
    xdotool key --window "$win" alt+k
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    wait "$pid" && rc=0 || rc=$?
    pid=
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

# When the directory cannot be prepared the launcher says so and stops; the
# user's files stay as they were.
bad=$tmp/bad
mkdir -p "$bad/file/.local" "$bad/db/.local/share/tavlo"
: >"$bad/file/.local/share"
echo "not a database" >"$bad/db/.local/share/tavlo/tavlosettings.db"
for case in file db; do
    if env -u XDG_DATA_HOME HOME="$bad/$case" "$launcher" >"$tmp/out.txt" 2>"$tmp/err.txt"; then
        fail "$case: the launcher succeeded"
    fi
    grep -q "^tavlo: cannot prepare the working directory $bad/$case/.local/share/tavlo" "$tmp/err.txt" \
        || { cat "$tmp/err.txt"; fail "$case: no plain message on stderr"; }
done
[ "$(cat "$bad/db/.local/share/tavlo/tavlosettings.db")" = "not a database" ] || fail "a broken database was overwritten"
if xdotool search --name "^Tavlo - Szerver" >/dev/null 2>&1; then fail "a server started anyway"; fi
echo "ok: a directory that cannot be prepared gives a plain message, a non-zero exit and no server"
