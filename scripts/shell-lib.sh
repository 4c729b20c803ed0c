# The one shell library of the scripts and the tests (bash; sourced):
#
# shell_test_setup NAME makes a scratch directory in $tmp (in $TMPDIR, which
# the test run points at a folder of its own, else /tmp) and a trap that, on
# exit, stops the program under test ($pid) and the display started by
# start_own_display ($xvfb) and removes the directory, whatever modes the
# test gave the folders in it; it also sets the test's locale (test_locale).
# fail prints its arguments and exits 1; skip prints "skipped: " and its
# arguments and exits 77, which CTest counts as skipped where the test's
# SKIP_RETURN_CODE is 77.
#
# test_locale runs the tools whose output a test reads (xwininfo, xdotool,
# sqlite3, grep, ...) in C.UTF-8, which every Debian 12 has built in: on a
# system with no LANG they would run in ASCII, where a title such as
# "Tavlo – zárolva" cannot be printed. The caller's locale is no part of a
# test; a test that wants another one sets it for its command.
#
# unprivileged_prefix leaves in the array unprivileged the words that run a
# command without root's right to read and write any file, for tests of what
# an ordinary user meets (a folder it may not write, a file it may not read):
# as root, setpriv to nobody; otherwise none, since the modes a test sets on
# its own files bind their owner. The command starts in the caller's folder,
# which the caller chooses so that the user nobody may enter it (/root and
# the homes adduser makes are 0700). When root cannot switch to nobody (a
# root mapped into a user namespace of its own, for one), it skips the test,
# saying why.
#
# start_own_display [SCREEN] starts an Xvfb of the caller's own (SCREEN as
# Xvfb's -screen takes it, 1024x768x24 by default) on the first free display
# number from 90 up and exports DISPLAY; the Xvfb's process id is left in
# $xvfb, and stop_own_display ends it. With own_display_cookies set to a
# file, the display takes only the fresh cookie written there (Xvfb -auth,
# as a display manager starts its X server) and XAUTHORITY names it. No other run can take the keyboard
# focus there, and no other run's display is taken for it (see below). The
# display keeps running when its last client leaves (-noreset): a resetting
# Xvfb refuses the connections made while it resets, so a program started
# just after another one ended could find no display.
#
# in_private_network COMMAND... runs COMMAND in a network namespace of its
# own, with its loopback up, when the machine allows it (root, unshare and
# ip), so that the server's fixed port 7000 is private to that run; otherwise
# it runs COMMAND as it is. private_network_prefix leaves the words that do
# this in the array private_network (empty when it cannot be had), for
# `exec "${private_network[@]}" COMMAND...`.
#
# wait_until SECONDS COMMAND... tries COMMAND every 0.1 s until it succeeds,
# for at most SECONDS; fails when it never does.
#
# tavlo_version BUILD_DIR prints the version that the build in BUILD_DIR
# was configured with: project()'s, from the build's generated/version.h.
#
# start_session_bus starts a D-Bus session bus of the caller's own (its
# socket in $tmp) and exports DBUS_SESSION_BUS_ADDRESS, for a program that
# cannot do without one (xfwm4 reads its settings through xfconf, which the
# bus starts); its process id is left in $session_bus, and stop_session_bus
# (and shell_test_cleanup) ends it, and with it what it started. The test
# run gives every test an address where no bus answers, so that no program
# starts one of its own that would outlive the test.
#
# start_logind_mock plays logind for a test: a D-Bus daemon of the caller's
# own (a system bus for this run alone, its socket in $tmp) with
# python3-dbusmock's logind template on it and an empty seat0; it exports
# DBUS_SYSTEM_BUS_ADDRESS and waits until logind answers. Their process ids
# are left in $logind_bus and $logind_pid; stop_logind_mock ends both (and
# shell_test_cleanup does). logind_mock METHOD ARGUMENTS... calls a method
# of the stand-in's org.freedesktop.DBus.Mock interface with dbus-send's
# typed arguments (logind_mock AddSession string:c1 string:seat0 uint32:1000
# string:terem boolean:true), and logind_mock_calls METHOD prints the string
# arguments of every call of that logind method (TerminateSession,
# LockSession) that the stand-in got, one a line. tests/support's
# LogindMock does the same for the C++ tests.
#
# start_station STATIOND WINDOWS LOG [OPTION...] starts the station as a room
# PC runs it, for a test on a display of its own ($DISPLAY): logind played by
# the stand-in (started here unless it runs) with seat0's active session an
# X11 one of this user on $DISPLAY, and the service STATIOND with its
# windows process WINDOWS as this same user, its kept grant in
# $tmp/station-state (kept from one start to the next, as on a PC), its log
# (the windows process's lines with it) appended to LOG; each OPTION goes to
# the service (--config FILE, --server ADDRESS, ...). The service's process
# id is left in $station; stop_station ends it, and its windows with it (as
# shell_test_cleanup does).
#
# own_font_cache DIR points fontconfig at a cache in DIR (made if missing)
# instead of the system's and the home's, through a configuration of its own
# that reads everything else as the system's does (FONTCONFIG_FILE, exported).
# For programs under faketime: their clock, and the times faketime gives
# their stat(), would otherwise stamp the system's cache as root, leaving it
# stale for every other program, which then reads all the fonts at each start.
#
# bootstrap_bookworm BASE MIRROR makes BASE a minimal Debian 12 (debootstrap
# minbase from MIRROR; root only) unless it is one already, with its log in
# BASE.log (shown in part when it fails); a marker file tells a finished
# one from an interrupted one, which is made again.
#
# make_user PREFIX [system] makes a user for this test alone (root only),
# named PREFIX and the shell's process id, and leaves its name in $made_user
# (not in a subshell, which would forget it for the clean-up): an ordinary
# user with a home, or with `system` a system user without one (as a
# package's own). shell_test_cleanup removes them (remove_made_users), home
# folders included; nothing of theirs may still run by then.
#
# guide_block GUIDE FILE prints what a guide (a Markdown page) shows as the
# content of FILE: the first indented block after the paragraph that starts
# with `FILE`, without its indentation (blank lines inside it kept). The
# tests compare the files a program writes with it.
#
# press_and_wait KEY WINDOW PID presses KEY in WINDOW the way a user does and
# waits up to 10 s for PID (a child of the caller) to end; close_with_alt_k
# WINDOW PID presses the server's exit button, Alt+K. Both leave PID's exit
# status in $rc and clear $pid, and fail when PID is still running.
#
# window_titled CLASSNAME TITLE prints the id of a visible window of the
# program CLASSNAME (its WM_CLASS instance: tavlo-server, tavlo-alert) whose
# title is TITLE, and fails when there is none. A title beyond Latin-1, such
# as "Tavlo – hiba", is only in _NET_WM_NAME, which xdotool's --name search
# does not read; its getwindowname does.

shell_test_setup() {
    test_locale
    tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavlo-$1-XXXXXX")
    pid=
    xvfb=
    station=
    trap shell_test_cleanup EXIT
}

shell_test_cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    stop_station
    stop_logind_mock
    stop_session_bus
    stop_own_display
    remove_made_users
    # A folder the test made unwritable would keep its contents from a user
    # who is not root: they get their permissions back first.
    chmod -R u+rwX "$tmp" 2>/dev/null || true
    rm -rf "$tmp"
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

skip() {
    echo "skipped: $*"
    exit 77
}

test_locale() {
    export LC_ALL=C.UTF-8
    unset LANGUAGE
}

unprivileged_prefix() {
    unprivileged=()
    [ "$(id -u)" = 0 ] || return 0
    unprivileged=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    local why
    why=$("${unprivileged[@]}" true 2>&1) && return 0
    skip "needs root that may switch to nobody; here: $why"
}

# A display number is ours once its lock file holds our Xvfb's process id:
# the lock files in /tmp are shared by every network namespace, the sockets
# are not, so a display that answers may still be another isolated run's.
# Xvfb's own -displayfd only tries the sockets, and xvfb-run -a only the
# lock files before it starts, so either can end up on a number in use.
start_own_display() {
    local screen=${1:-1024x768x24} n auth=()
    xvfb=
    for n in $(seq 90 250); do
        [ -e "/tmp/.X$n-lock" ] && continue
        if [ -n "${own_display_cookies:-}" ]; then
            # A display manager's way: the cookie first, then the server.
            : >"$own_display_cookies"
            xauth -q -f "$own_display_cookies" add ":$n" . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" ||
                return 1
            auth=(-auth "$own_display_cookies")
            export XAUTHORITY=$own_display_cookies
        fi
        Xvfb ":$n" -screen 0 "$screen" -nolisten tcp -noreset "${auth[@]}" >/dev/null 2>&1 &
        xvfb=$!
        for _ in $(seq 200); do
            kill -0 "$xvfb" 2>/dev/null || break
            # Still ours after a client got in: an Xvfb that could not listen
            # (the number's abstract socket held by a server of another
            # root directory, which shares the network namespace) writes its
            # lock file and ends, and the client reached that other server.
            if [ "$(tr -d '[:space:]' 2>/dev/null <"/tmp/.X$n-lock")" = "$xvfb" ] &&
                DISPLAY=":$n" xdotool getdisplaygeometry >/dev/null 2>&1 &&
                kill -0 "$xvfb" 2>/dev/null &&
                [ "$(tr -d '[:space:]' 2>/dev/null <"/tmp/.X$n-lock")" = "$xvfb" ]; then
                export DISPLAY=":$n"
                return 0
            fi
            sleep 0.1
        done
        # Lost the race for this number (or Xvfb did not come up): the next.
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
        xvfb=
    done
    return 1
}

stop_own_display() {
    if [ -n "${xvfb:-}" ]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    xvfb=
}

private_network_prefix() {
    private_network=()
    if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null && command -v ip >/dev/null 2>&1; then
        private_network=(unshare -n sh -c 'ip link set lo up && exec "$@"' sh)
    fi
}

in_private_network() {
    private_network_prefix
    "${private_network[@]}" "$@"
}

wait_until() {
    local tries=$(($1 * 10))
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ $tries -gt 0 ] || return 1
        sleep 0.1
    done
}

start_session_bus() {
    local dir=${tmp:?}/session-bus
    mkdir -p "$dir"
    session_bus=
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/socket" \
        --print-address=1 >"$dir/address" 2>"$dir/bus.log" &
    session_bus=$!
    wait_until 10 test -s "$dir/address" || return 1
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/socket"
}

stop_session_bus() {
    if [ -n "${session_bus:-}" ]; then
        kill "$session_bus" 2>/dev/null || true
        wait "$session_bus" 2>/dev/null || true
    fi
    session_bus=
}

start_logind_mock() {
    local dir=${tmp:?}/logind
    mkdir -p "$dir"
    logind_bus=
    logind_pid=
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/system_bus_socket" \
        --print-address=1 >"$dir/address" 2>"$dir/bus.log" &
    logind_bus=$!
    wait_until 10 test -s "$dir/address" || return 1
    # The address without the daemon's guid stays good if the bus restarts.
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus_socket"
    # Debian's own interpreter; the template takes a session's display
    # from its own DISPLAY, which a test sets itself.
    env -u DISPLAY /usr/bin/python3 -m dbusmock --template logind >"$dir/logind.log" 2>&1 &
    logind_pid=$!
    wait_until 20 logind_answers || return 1
    logind_mock AddSeat string:seat0 >/dev/null
}

logind_answers() {
    dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.login1 2>/dev/null |
        grep -q 'boolean true'
}

logind_mock() {
    local method=$1
    shift
    dbus-send --system --print-reply --dest=org.freedesktop.login1 /org/freedesktop/login1 \
        "org.freedesktop.DBus.Mock.$method" "$@"
}

logind_mock_calls() {
    logind_mock GetMethodCalls "string:$1" | sed -n 's/^ *variant *string "\(.*\)"$/\1/p'
}

stop_logind_mock() {
    local p
    for p in ${logind_pid:-} ${logind_bus:-}; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    logind_pid=
    logind_bus=
}

guide_block() {
    FILE=$2 awk '
        index($0, "`" ENVIRON["FILE"] "`") == 1 { armed = 1; next }
        !armed { next }
        /^    / { while (blanks > 0) { print ""; blanks-- } print substr($0, 5); inside = 1; next }
        /^[[:space:]]*$/ { if (inside) blanks++; next }
        inside { exit }
    ' "$1"
}

tavlo_version() {
    sed -n 's/^#define TAVLO_VERSION "\(.*\)"$/\1/p' "$1/generated/version.h"
}

window_titled() {
    local id
    for id in $(xdotool search --onlyvisible --classname "$1" 2>/dev/null); do
        [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$2" ] && echo "$id" && return 0
    done
    return 1
}

press_and_wait() {
    local key=$1 window=$2 process=$3
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    # A window that closes at the key's press is gone by its release, and
    # xdotool stops there with the keys still down: they are let go, so that
    # the next window does not get them, and whether the process ended is
    # what counts.
    xdotool key --window "$window" "$key" 2>/dev/null || xdotool keyup "$key" 2>/dev/null || true
    for _ in $(seq 100); do
        kill -0 "$process" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$process" 2>/dev/null && fail "$key did not end process $process"
    wait "$process" && rc=0 || rc=$?
    pid=
}

close_with_alt_k() {
    press_and_wait alt+k "$1" "$2"
}

own_font_cache() {
    mkdir -p "$1"
    cat >"$1/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts</dir>
  <dir>/usr/local/share/fonts</dir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
  <cachedir>$1</cachedir>
</fontconfig>
EOF
    export FONTCONFIG_FILE=$1/fonts.conf
}

bootstrap_bookworm() {
    local base=$1 mirror=$2
    [ -e "$base/.tavlo-bootstrapped" ] && return 0
    rm -rf --one-file-system "$base"
    mkdir -p "$(dirname "$base")"
    if ! debootstrap --variant=minbase bookworm "$base" "$mirror" >"$base.log" 2>&1; then
        tail -20 "$base.log" >&2
        return 1
    fi
    touch "$base/.tavlo-bootstrapped"
}

made_users=()
make_user() {
    local name=$1$$
    if [ "${2:-}" = system ]; then
        useradd --system --user-group --no-create-home --home-dir /nonexistent \
            --shell /usr/sbin/nologin "$name" >/dev/null 2>&1 || return 1
    else
        useradd --user-group --create-home --shell /bin/sh "$name" >/dev/null 2>&1 || return 1
    fi
    made_users+=("$name")
    made_user=$name
}

remove_made_users() {
    local name
    for name in ${made_users[@]+"${made_users[@]}"}; do
        userdel --remove "$name" >/dev/null 2>&1 || true
    done
    made_users=()
}

station_session=
start_station() {
    local stationd=$1 windows=$2 log=$3
    shift 3
    if [ -z "${logind_pid:-}" ]; then
        start_logind_mock || fail "logind's stand-in did not start: $(cat "$tmp"/logind/*.log)"
    fi
    if [ -z "$station_session" ]; then
        station_session=c1
        logind_mock AddSession "string:$station_session" string:seat0 "uint32:$(id -u)" \
            "string:$(id -un)" boolean:true >/dev/null || fail "no session on logind's stand-in"
        local property
        for property in Type:x11 "Display:$DISPLAY"; do
            dbus-send --system --print-reply --dest=org.freedesktop.login1 \
                "/org/freedesktop/login1/session/$station_session" \
                org.freedesktop.DBus.Properties.Set string:org.freedesktop.login1.Session \
                "string:${property%%:*}" "variant:string:${property#*:}" >/dev/null ||
                fail "the session's $property could not be set"
        done
    fi
    mkdir -p "$tmp/station-state"
    chmod 700 "$tmp/station-state"
    "$stationd" --windows-user "$(id -un)" --windows-program "$windows" \
        --state-dir "$tmp/station-state" "$@" 2>>"$log" &
    station=$!
}

stop_station() {
    if [ -n "${station:-}" ]; then
        kill "$station" 2>/dev/null || true
        wait "$station" 2>/dev/null || true
    fi
    station=
}
