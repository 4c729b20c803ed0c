#!/usr/bin/env bash
# Installs a Debian package the way a new user would, on a minimal Debian 12
# that has nothing else: a debootstrapped bookworm (minbase) in a folder.
# Checks that apt brings every library the programs need and the toolkit's
# Hungarian catalog, then tries the package as an ordinary user on a virtual
# display:
#   tavlo-server: starts the menu entry's launcher and waits for the window,
#     checks the user's working directory and runs the report there, and sees
#     the launcher's message box for a working directory that cannot be made;
#   tavlo-station (on a system without the server's package), installed over
#     a stand-in of 0.5.1's package: that version's autostart entry gone, its conffiles,
#     the service's system user and cache folder made, its unit enabled and
#     passing `systemd-analyze verify`; then the service as root, as systemd
#     runs it, with logind played by a stand-in: the lock window covers the
#     screen, is drawn as the system user, and the service says that the
#     server's address is missing; a lock window killed through the X server
#     is back within two seconds; then tavlo-station-setup with Debian's own
#     LightDM and GDM settings files: --dry-run, a run that writes what the
#     client PCs' guide shows, a second run, --undo;
#   both: lintian (installed from Debian 12's packages, last) reports no
#     error and no warning.
#   bash scripts/package-check.sh build-package/tavlo-server_<version>_<arch>.deb
#   bash scripts/package-check.sh build-package/tavlo-station_<version>_<arch>.deb
# Needs root (debootstrap, chroot, mounts) and the Debian mirror.
# The bootstrapped system is kept in TAVLO_CHROOT (default
# /var/tmp/tavlo-bookworm) and reused by later runs; every run works on a
# fresh copy of it, removed at the end. TAVLO_DEBIAN_MIRROR chooses the mirror
# (default http://deb.debian.org/debian).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/shell-lib.sh"
fail() {
    echo "package-check: FAIL: $*" >&2
    exit 1
}
step() { echo "package-check: $* ($((SECONDS - started)) s)"; }
started=$SECONDS

[ $# = 1 ] || fail "usage: package-check.sh PACKAGE.deb"
deb=$(readlink -f -- "$1")
[ -f "$deb" ] || fail "no package file $1"
package=$(dpkg-deb -f "$deb" Package)
case $package in tavlo-server | tavlo-station) ;; *) fail "not a Tavlo package: $package" ;; esac
[ "$(id -u)" = 0 ] || fail "needs root (debootstrap, chroot and mounts)"
base=${TAVLO_CHROOT:-/var/tmp/tavlo-bookworm}
mirror=${TAVLO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
bash "$root/scripts/deps.sh" package-check >/dev/null

if [ ! -e "$base/.tavlo-bootstrapped" ]; then
    step "bootstrapping Debian 12 (minbase) into $base"
    bootstrap_bookworm "$base" "$mirror" || fail "debootstrap failed (log: $base.log)"
else
    step "reusing the bootstrapped system in $base"
fi

sys=$(mktemp -d /var/tmp/tavlo-check-XXXXXX)
mounted=()
cleanup() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
    done
    # Nothing is removed while anything is still mounted below it.
    if ! grep -q " $sys/" /proc/self/mounts; then
        rm -rf --one-file-system "$sys"
    else
        echo "package-check: $sys still has mounts; left in place" >&2
    fi
}
trap cleanup EXIT
cp -a "$base/." "$sys/"
for m in proc sys dev dev/pts; do
    case $m in
    proc) mount -t proc proc "$sys/proc" ;;
    sys) mount -t sysfs sysfs "$sys/sys" ;;
    *) mount --bind "/$m" "$sys/$m" ;;
    esac
    mounted+=("$sys/$m")
done
cp /etc/resolv.conf "$sys/etc/resolv.conf"
cat >"$sys/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
EOF
# No service starts inside the folder.
printf '#!/bin/sh\nexit 101\n' >"$sys/usr/sbin/policy-rc.d"
chmod +x "$sys/usr/sbin/policy-rc.d"
in_sys() { chroot "$sys" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

# The package, with what apt brings for it and nothing more (no recommended
# packages: whatever the programs need has to be a real dependency).
cp "$deb" "$sys/tmp/"
name=$(basename "$deb")
# The toolkit's catalogs are not part of a minimal system: apt has to bring them.
if in_sys dpkg-query -W -f='${Status}\n' wx3.2-i18n 2>/dev/null | grep -q "install ok installed"; then
    fail "wx3.2-i18n is already installed in the minimal system"
fi
# The station's package upgrades 0.5.1's, whose session autostart entry (a
# conffile) it removes: a stand-in of that package, with the entry as 0.5.1
# shipped it, goes in first.
autostart=/etc/xdg/autostart/hu.tavlo.Station.desktop
if [ "$package" = tavlo-station ]; then
    old=$sys.old-station
    mkdir -p "$old/DEBIAN" "$old$(dirname "$autostart")"
    printf '[Desktop Entry]\nType=Application\nName=Tavlo Station\nExec=tavlo-station --keep-running\n' \
        >"$old$autostart"
    printf 'Package: tavlo-station\nVersion: 0.5.1\nArchitecture: all\nMaintainer: Tavlo <dev@tavlo.hu>\nDescription: 0.5.1 stand-in\n' \
        >"$old/DEBIAN/control"
    echo "$autostart" >"$old/DEBIAN/conffiles"
    dpkg-deb --build --root-owner-group "$old" "$sys/tmp/old-station.deb" >/dev/null
    rm -rf "$old"
    in_sys dpkg -i /tmp/old-station.deb >/dev/null || fail "the stand-in of 0.5.1 did not install"
    [ -f "$sys$autostart" ] || fail "the stand-in of 0.5.1 has no $autostart"
fi
step "installing $name"
in_sys sh -c "apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends ./tmp/$name" >"$sys.apt.log" 2>&1 ||
    { tail -30 "$sys.apt.log" >&2; fail "apt could not install the package (log: $sys.apt.log)"; }
rm -f "$sys.apt.log"
in_sys dpkg-query -W -f='${Status}\n' "$package" | grep -q "install ok installed" ||
    fail "$package is not installed"
if [ "$package" = tavlo-server ]; then
    programs=(tavlo-server tavlo-client tavlo-report)
    helpers=(/usr/libexec/tavlo/tavlo-alert)
else
    # The client PCs need nothing of the server.
    ! in_sys dpkg-query -W -f='${Status}\n' tavlo-server 2>/dev/null | grep -q "install ok installed" ||
        fail "tavlo-server came with tavlo-station"
    programs=()
    helpers=(/usr/sbin/tavlo-stationd /usr/libexec/tavlo-station/tavlo-station-windows)
fi
for p in ${programs[@]+"${programs[@]/#//usr/bin/}"} "${helpers[@]}"; do
    [ -x "$sys$p" ] || fail "$p is missing"
    missing=$(in_sys ldd "$p" | grep 'not found' || true)
    [ -z "$missing" ] || fail "$p lacks libraries: $missing"
done
if [ "$package" = tavlo-server ]; then
    in_sys sh -c 'command -v sqlite3 && command -v tavlo' >/dev/null || fail "sqlite3 or tavlo not on PATH"
else
    conffiles=$(in_sys dpkg-query -W -f='${Conffiles}\n' tavlo-station)
    grep -q "^ /etc/tavlo/station.conf " <<<"$conffiles" || fail "/etc/tavlo/station.conf is not a conffile: $conffiles"
    step "/etc/tavlo/station.conf is a conffile"
    [ ! -e "$sys$autostart" ] && [ -z "$(ls "$sys$(dirname "$autostart")" 2>/dev/null)" ] ||
        fail "the upgrade from 0.5.1 left its autostart entry: $(ls "$sys$(dirname "$autostart")")"
    step "the upgrade from 0.5.1 removed its session autostart entry"
    # What the maintainer scripts did: the user, its cache folder, the unit
    # enabled (started too on a system that runs systemd, which this one
    # does not).
    user=$(in_sys getent passwd _tavlo-station) || fail "postinst made no user _tavlo-station"
    [ "$(cut -d: -f7 <<<"$user")" = /usr/sbin/nologin ] || fail "_tavlo-station may log in: $user"
    [ "$(in_sys stat -c %U:%a /var/cache/tavlo-station)" = _tavlo-station:700 ] ||
        fail "no cache folder of _tavlo-station's own: $(in_sys stat -c %U:%a /var/cache/tavlo-station 2>&1)"
    wants=/etc/systemd/system/graphical.target.wants/tavlo-station.service
    [ "$(readlink "$sys$wants")" = /lib/systemd/system/tavlo-station.service ] ||
        fail "the unit is not enabled: $wants"
    in_sys systemd-analyze verify --man=no /lib/systemd/system/tavlo-station.service >"$sys.verify" 2>&1 ||
        { cat "$sys.verify" >&2; fail "systemd-analyze verify refused the installed unit"; }
    [ ! -s "$sys.verify" ] || { cat "$sys.verify" >&2; fail "systemd-analyze verify warns about the installed unit"; }
    rm -f "$sys.verify"
    step "the system user _tavlo-station and its cache folder made, the unit enabled and verified"
    # The fonts as the windows process finds them (the environment the
    # service gives it): the system's cache current after installation, and
    # when it is not (a font folder changed by hand), the windows user's own
    # cache written once and read from then on, never the fonts read again
    # at each start.
    as_windows=(runuser -u _tavlo-station -- env HOME=/nonexistent XDG_CACHE_HOME=/var/cache/tavlo-station)
    fonts=$(in_sys "${as_windows[@]}" fc-list 2>&1)
    [ -n "$fonts" ] && ! grep -qi 'error\|writable' <<<"$fonts" ||
        fail "the windows user's fonts after installation: $fonts"
    touch -d '1 minute ago' "$sys/usr/share/fonts/truetype/dejavu"
    in_sys "${as_windows[@]}" fc-list >/dev/null 2>&1
    [ -n "$(ls -A "$sys/var/cache/tavlo-station/fontconfig" 2>/dev/null)" ] ||
        fail "a stale system cache: the windows user kept no cache of its own"
    written=$(ls -l --time-style=full-iso "$sys/var/cache/tavlo-station/fontconfig")
    again=$(in_sys "${as_windows[@]}" fc-list 2>&1)
    ! grep -qi 'error\|writable' <<<"$again" &&
        [ "$(ls -l --time-style=full-iso "$sys/var/cache/tavlo-station/fontconfig")" = "$written" ] ||
        fail "the windows user reads the fonts again at each start"
    step "fonts: the system's cache current; a stale one: the windows user's own cache, written once"
fi
step "installed; ldd finds every library of ${programs[*]+${programs[*]} }${helpers[*]}"
catalog=/usr/share/locale/hu/LC_MESSAGES/wxstd-3.2.mo
in_sys dpkg-query -W -f='${Status}\n' wx3.2-i18n | grep -q "install ok installed" ||
    fail "apt did not bring wx3.2-i18n with the package"
[ -f "$sys$catalog" ] || fail "no toolkit catalog $catalog"
step "wx3.2-i18n came with the package: $catalog"

# Only now the test tools (they must not be what made the package work).
trial_profile=package-trial
[ "$package" = tavlo-station ] && trial_profile=package-trial-station
trial=$(bash "$root/scripts/deps.sh" --list "$trial_profile" | paste -sd' ')
in_sys sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    $trial" >"$sys.apt.log" 2>&1 ||
    { tail -30 "$sys.apt.log" >&2; fail "could not install $trial in the folder"; }
rm -f "$sys.apt.log"
in_sys useradd -m -s /bin/sh attendant

cp "$root/scripts/shell-lib.sh" "$sys/tmp/shell-lib.sh"
cat >"$sys/tmp/tavlo-server.sh" <<'EOF'
#!/usr/bin/env bash
# Runs as the ordinary user on a virtual display of its own: the launcher,
# its window, the working directory it made, the report, Alt+K; then the
# launcher's message box for a working directory that cannot be made.
set -u
. /tmp/shell-lib.sh
shell_test_setup as-user
start_own_display || fail "no display"
work=$HOME/.local/share/tavlo
tavlo >"$tmp/tavlo.out" 2>&1 &
pid=$!
win=$(timeout 30 xdotool search --sync --name '^Tavlo - Szerver' | head -1) ||
    { cat "$tmp/tavlo.out" >&2; fail "the window did not appear"; }
echo "window: $(xdotool getwindowname "$win")"
[ -s "$work/clients.lst" ] || fail "no clients.lst in $work"
[ "$(sqlite3 "$work/tavlosettings.db" "select count(*) from sqlite_master where name='log'")" = 1 ] ||
    fail "no log table in $work/tavlosettings.db"
echo "working directory: $work (clients.lst, tavlosettings.db with its log table)"
(cd "$work" && tavlo-report) >"$tmp/report.out" 2>&1 || { cat "$tmp/report.out" >&2; fail "tavlo-report failed"; }
echo "tavlo-report: exit 0, $(wc -l <"$tmp/report.out") lines"
close_with_alt_k "$win" "$pid"
[ "$rc" = 0 ] || fail "the server exited with status $rc"
echo "closed with Alt+K, exit status 0"
mkdir "$HOME/locked" && chmod 555 "$HOME/locked"
XDG_DATA_HOME=$HOME/locked tavlo >"$tmp/tavlo.out" 2>&1 &
pid=$!
wait_until 30 window_titled tavlo-alert "Tavlo – hiba" >/dev/null ||
    { cat "$tmp/tavlo.out" >&2; fail "no message box for an unwritable XDG_DATA_HOME"; }
box=$(window_titled tavlo-alert "Tavlo – hiba")
caption=$(xdotool getwindowname "$box")
press_and_wait Return "$box" "$pid"
[ "$rc" = 1 ] || fail "the launcher exited with status $rc without a working directory"
grep -q "^tavlo: Nem hozható létre a munkakönyvtár: $HOME/locked/tavlo\." "$tmp/tavlo.out" ||
    { cat "$tmp/tavlo.out" >&2; fail "the launcher printed no Hungarian line"; }
echo "unwritable XDG_DATA_HOME: \"$caption\" box closed with Return, exit status 1"
EOF
cat >"$sys/tmp/tavlo-station.sh" <<'EOF'
#!/usr/bin/env bash
# Runs as root, as systemd runs the service, in the installed system: a
# display of its own with a cookie file (as a display manager starts one),
# logind played by the stand-in with the user attendant's X11 session on
# it, and tavlo-stationd with everything as installed (the settings file,
# the windows program, its system user): the lock covers the whole screen,
# drawn by a process of the windows user, the service says that the
# server's address is missing, the windows process killed through the X
# server (XKillClient) is followed by a lock within two seconds, and SIGTERM
# ends the service and its windows.
set -u
. /tmp/shell-lib.sh
shell_test_setup as-root
service=
trap '[ -n "$service" ] && kill "$service" 2>/dev/null; shell_test_cleanup' EXIT
own_display_cookies=$tmp/cookies start_own_display || fail "no display"
start_logind_mock || fail "logind's stand-in did not start: $(cat "$tmp"/logind/*.log)"
logind_mock AddSession string:c1 string:seat0 "uint32:$(id -u attendant)" string:attendant boolean:true >/dev/null
for property in Type:x11 "Display:$DISPLAY"; do
    dbus-send --system --print-reply --dest=org.freedesktop.login1 /org/freedesktop/login1/session/c1 \
        org.freedesktop.DBus.Properties.Set string:org.freedesktop.login1.Session \
        "string:${property%%:*}" "variant:string:${property#*:}" >/dev/null
done
windows_uid=$(id -u _tavlo-station) || fail "no user _tavlo-station"
# The processes of the windows user (there is no pgrep in a minimal system).
windows_pids() {
    { grep -l "^Uid:[[:space:]]*$windows_uid[[:space:]]" /proc/[0-9]*/status 2>/dev/null || true; } | cut -d/ -f3
}
tavlo-stationd 2>"$tmp/service.log" &
service=$!
# The lock sits in the Composite overlay window, which lists no children:
# it is found by its dark background in two opposite corners of the screen.
pixel() { import -silent -window root -crop "1x1+$1+$2" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}'; }
lock_shown() {
    local w h
    read -r w h < <(xdotool getdisplaygeometry)
    [ "$(pixel 2 2)" = "#1D2733" ] && [ "$(pixel $((w - 3)) $((h - 3)))" = "#1D2733" ]
}
wait_until 30 lock_shown || { cat "$tmp/service.log" >&2; fail "no lock"; }
owner=$(windows_pids)
[ "$(wc -w <<<"$owner")" = 1 ] || fail "not one process of _tavlo-station: $owner"
echo "the lock over the whole screen ($(xdotool getdisplaygeometry | tr ' ' x)), drawn by _tavlo-station's process $owner"
problem="beállítási hiba: Nincs megadva a szerver címe: írja be a(z) /etc/tavlo/station.conf fájl server= sorába."
wait_until 5 grep -qF "$problem" "$tmp/service.log" || { cat "$tmp/service.log" >&2; fail "no word of the missing server"; }
echo "it says: $problem"
killed=$(date +%s%N)
# Any window of the windows process's names its X client (the lock's own
# is in the overlay, which xdotool does not see).
xdotool windowkill "$(xdotool search --classname tavlo-station-windows | head -1)"
another() { local p; p=$(windows_pids); [ -n "$p" ] && [ "$p" != "$owner" ] && lock_shown; }
wait_until 5 another || { cat "$tmp/service.log" >&2; fail "the lock did not come back"; }
took=$((($(date +%s%N) - killed) / 1000000))
echo "killed through the X server: locked again after $took ms"
[ "$took" -lt 2000 ] || fail "the lock took more than two seconds to come back"
kill -TERM "$service"
wait "$service"
status=$?
service=
[ "$status" = 0 ] || fail "the service ended with status $status on SIGTERM"
gone() { [ -z "$(windows_pids)" ]; }
wait_until 5 gone || fail "the windows process outlived the service: $(windows_pids)"
echo "SIGTERM: the service ended with status 0, its windows with it"
EOF
chmod 755 "$sys/tmp/tavlo-server.sh" "$sys/tmp/tavlo-station.sh"
# A network namespace of its own keeps port 7000 private to this run.
if [ "$package" = tavlo-server ]; then
    step "trying $package as user attendant on a display of its own"
    in_private_network chroot "$sys" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        runuser -u attendant -- env PATH=/usr/bin:/bin HOME=/home/attendant USER=attendant LOGNAME=attendant \
        "/tmp/$package.sh" || fail "the desktop start as an ordinary user failed (see above)"
else
    step "trying $package's service as root, on a display of its own, with logind's stand-in"
    in_private_network chroot "$sys" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        HOME=/root "/tmp/$package.sh" || fail "the service as installed failed (see above)"
fi

# The station's package: a room PC in one command. Debian 12's own LightDM
# and GDM settings files are put in place from their packages (what the
# command reads and changes; the display managers themselves are not
# needed), then --dry-run (nothing changes), a run (the files the client
# PCs' guide shows), and --undo (the system as it was, but the room user's
# home folder).
if [ "$package" = tavlo-station ]; then
    step "tavlo-station-setup: --dry-run, a run, --undo, with Debian's lightdm.conf and daemon.conf"
    in_sys sh -c "cd /tmp && apt-get download -qq lightdm gdm3" >"$sys.apt.log" 2>&1 ||
        { tail -30 "$sys.apt.log" >&2; fail "could not download lightdm and gdm3 for their settings files"; }
    rm -f "$sys.apt.log"
    mkdir -p "$sys/tmp/dm-files"
    for entry in lightdm:/etc/lightdm/lightdm.conf gdm3:/etc/gdm3/daemon.conf; do
        file=${entry#*:}
        mkdir -p "$sys$(dirname "$file")"
        dpkg-deb --fsys-tarfile "$(ls "$sys/tmp/${entry%%:*}"_*.deb)" | tar -xO ".$file" >"$sys$file" ||
            fail "no $file in Debian's ${entry%%:*} package"
        cp "$sys$file" "$sys/tmp/dm-files/$(basename "$file")"
    done
    mkdir -p "$sys/tmp/setup-check/tests" "$sys/tmp/setup-check/scripts" "$sys/tmp/setup-check/docs"
    cp "$root/tests/room_pc_files.sh" "$sys/tmp/setup-check/tests/"
    cp "$root/scripts/shell-lib.sh" "$sys/tmp/setup-check/scripts/"
    cp "$root/docs/client-pcs.md" "$sys/tmp/setup-check/docs/"
    # Everything the command may touch, as a listing (useradd's backups of
    # the account files, passwd- and the like, left out).
    listing() {
        in_sys sh -c 'find /etc /var/lib /home -xdev \( -path /home/terem -o -name "*-" -o -path /var/lib/dpkg \
            -o -path /var/lib/apt \) -prune -o -printf "%p %y %m %U:%G %l\n" | sort
            find /etc /var/lib /home -xdev \( -path /home/terem -o -name "*-" -o -path /var/lib/dpkg \
            -o -path /var/lib/apt \) -prune -o -type f -print | sort | xargs sha256sum'
    }
    before=$(listing)
    in_sys tavlo-station-setup --user terem --dry-run >"$sys.setup.log" 2>&1 ||
        { cat "$sys.setup.log" >&2; fail "tavlo-station-setup --dry-run failed"; }
    [ "$(listing)" = "$before" ] || fail "tavlo-station-setup --dry-run changed the system"
    step "--dry-run: $(grep -c '^módosítaná: ' "$sys.setup.log") changes named, none made"
    in_sys tavlo-station-setup --user terem >"$sys.setup.log" 2>&1 ||
        { cat "$sys.setup.log" >&2; fail "tavlo-station-setup failed"; }
    step "run: $(grep -c '^módosítva: ' "$sys.setup.log") changes; $(tail -1 "$sys.setup.log")"
    in_sys bash /tmp/setup-check/tests/room_pc_files.sh /tmp/setup-check/docs/client-pcs.md / terem ||
        fail "the files tavlo-station-setup wrote differ from the client PCs' guide"
    in_sys tavlo-station-setup --user terem >"$sys.setup.log" 2>&1 && ! grep -q '^módosítva' "$sys.setup.log" ||
        { cat "$sys.setup.log" >&2; fail "a second run of tavlo-station-setup changed something"; }
    in_sys tavlo-station-setup --undo >"$sys.setup.log" 2>&1 ||
        { cat "$sys.setup.log" >&2; fail "tavlo-station-setup --undo failed"; }
    diff <(echo "$before") <(listing) >"$sys.setup.log" ||
        { cat "$sys.setup.log" >&2; fail "tavlo-station-setup --undo did not give the system back"; }
    for file in /etc/lightdm/lightdm.conf /etc/gdm3/daemon.conf; do
        cmp -s "$sys$file" "$sys/tmp/dm-files/$(basename "$file")" || fail "--undo did not give back Debian's $file"
    done
    rm -f "$sys.setup.log"
    step "--undo: the system as it was, Debian's lightdm.conf and daemon.conf byte for byte"
fi

# lintian from Debian 12's own packages, installed last, as the trial's tools
# were: no error and no warning.
lint=$(bash "$root/scripts/deps.sh" --list package-lint | paste -sd' ')
step "installing $lint and checking the package with it"
in_sys sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    $lint" >"$sys.apt.log" 2>&1 ||
    { tail -30 "$sys.apt.log" >&2; fail "could not install $lint in the folder"; }
rm -f "$sys.apt.log"
cp "$root/scripts/lint-package.sh" "$sys/tmp/lint-package.sh"
in_sys bash /tmp/lint-package.sh "/tmp/$name" || fail "lintian found errors or warnings in $name"
step "all checks passed"
