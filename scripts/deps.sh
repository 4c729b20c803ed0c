#!/usr/bin/env bash
# Installs the Debian packages that a command needs and that are not
# installed yet, as root or through sudo. Every command names its profile;
# the lists are here and nowhere else:
#   run            build the server and start it on the user's display
#   test           the test command: tests, sanitizers, fuzzing, the package
#                  and its fresh-system check, on displays of its own
#   bench          the benchmarks, on a display of their own
#   package        build the Debian package
#   package-check  install the package on a bootstrapped Debian 12
#   package-trial  installed inside that Debian 12 once the package is in,
#                  to try it on a display of its own (never a dependency)
#   package-trial-station
#                  the same, for the station's package: its display takes a
#                  cookie, and logind is played on a bus of its own
#   package-lint   installed there last, to check the package with lintian
# Other arguments are taken as package names.
#   bash scripts/deps.sh PROFILE|PACKAGE...
#   bash scripts/deps.sh --list PROFILE|PACKAGE...   (prints, installs nothing)
set -euo pipefail

# Compiler, build tools, the toolkit, SQLite, Xlib with RandR and Composite
# (the station's grab, its monitors and the overlay that keeps its lock on
# top), sd-bus (the station's service asks logind who is at the PC), msgfmt
# for the catalogs and scdoc for the manual pages.
build=(g++ make cmake pkg-config libwxgtk3.2-dev libsqlite3-dev libx11-dev libxrandr-dev
    libxcomposite-dev libsystemd-dev gettext scdoc)
# What the server's window and its working directory need at run time: the
# sqlite3 program that prepares the database, the toolkit's Hungarian
# catalog, a font, and the SVG loader of GTK's image library (GTK only
# recommends it; without it the theme's check marks, radio bullets and
# symbolic icons cannot be drawn, and GTK says so on the terminal).
window=(sqlite3 wx3.2-i18n fonts-dejavu-core librsvg2-common)
# A private display and keys typed into it; a private port 7000.
display=(xvfb xdotool)
namespace=(iproute2 util-linux)
# A room PC's desktop for the station's tests and benchmarks: two window
# managers (Xfwm4 with its compositor) and xrandr to change the screen.
room=(openbox xfwm4 x11-xserver-utils)
package=(dpkg-dev file lintian)

profile() {
    case $1 in
    run) echo "${build[@]}" git "${window[@]}" ;;
    test)
        echo "${build[@]}" git "${window[@]}" "${display[@]}" "${namespace[@]}" "${package[@]}" \
            libgtest-dev libx11-dev clang libclang-rt-14-dev xauth x11-utils x11-apps imagemagick \
            desktop-file-utils debootstrap locales tzdata clang-format libxtst-dev \
            python3-dbusmock dbus faketime "${room[@]}"
        ;;
    bench) echo "${build[@]}" "${window[@]}" "${display[@]}" "${namespace[@]}" "${room[@]}" libx11-dev libxtst-dev dbus python3-dbusmock ;;
    package) echo "${build[@]}" "${package[@]}" ;;
    package-check) echo debootstrap "${namespace[@]}" ;;
    package-trial) echo "${display[@]}" imagemagick ;;
    package-trial-station) echo "${display[@]}" imagemagick xauth dbus python3-dbusmock ;;
    package-lint) echo lintian ;;
    *) echo "$1" ;;
    esac
}

list=0
if [ "${1:-}" = --list ]; then
    list=1
    shift
fi
[ $# -gt 0 ] || { echo "usage: deps.sh [--list] PROFILE|PACKAGE..." >&2; exit 2; }
wanted=()
for name in "$@"; do
    read -ra names <<<"$(profile "$name")"
    wanted+=("${names[@]}")
done
if [ $list = 1 ]; then
    printf '%s\n' "${wanted[@]}" | sort -u
    exit 0
fi

missing=()
for pkg in $(printf '%s\n' "${wanted[@]}" | sort -u); do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || {
        echo "deps: these Debian packages are missing: ${missing[*]}" >&2
        echo "deps: install them as root (su -c 'apt-get install ...'), or install sudo and add" >&2
        echo "deps: yourself to the sudo group (su -c 'apt-get install sudo && adduser $(id -un) sudo')," >&2
        echo "deps: then log out and in again" >&2
        exit 1
    }
    sudo=(sudo)
fi
# apt and dpkg write a line or more per package; they go to a log file, and
# the terminal gets one line per stage. A stage that fails shows the log's
# end and keeps the log; after a good install it is removed.
log=$(mktemp /var/tmp/tavlo-deps-XXXXXX.log)
plural() { if [ "$1" = 1 ]; then echo "$2"; else echo "$3"; fi; }
stage() {
    local what=$1
    shift
    echo "deps: $what"
    if ! "$@" >>"$log" 2>&1; then
        tail -20 "$log" >&2
        echo "deps: failed: $what (whole log: $log)" >&2
        exit 1
    fi
}
# A freshly booted PC's unattended upgrades (or another install) may hold
# dpkg's lock for a while: apt waits for it instead of failing at once.
wait_lock=(-o DPkg::Lock::Timeout=900)
stage "updating the package lists" "${sudo[@]}" apt-get "${wait_lock[@]}" update
stage "installing ${#missing[@]} $(plural ${#missing[@]} package packages): ${missing[*]}" \
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${wait_lock[@]}" install -y \
    --no-install-recommends "${missing[@]}"
rm -f "$log"
