#!/usr/bin/env bash
# Builds the Debian packages in Release (build-package/) and checks their
# control fields and files:
#   tavlo-server_<version>_<arch>.deb: everything under /usr, Depends naming
#     the wxWidgets and SQLite libraries, the sqlite3 program, the
#     toolkit's translation catalogs (wx3.2-i18n) and GTK's SVG loader;
#   tavlo-station_<version>_<arch>.deb: the service and the windows program
#     under /usr, the service's unit in /lib/systemd/system, its system user
#     and cache folder in /usr/lib/sysusers.d and tmpfiles.d, maintainer
#     scripts that make them and enable and start the unit, its settings file
#     under /etc as a conffile (and no autostart entry), Depends naming the wxWidgets, X and systemd libraries,
#     systemd and wx3.2-i18n, and nothing of the server;
#   both: a manual page for every program in /usr/bin, the copyright file and
#     the changelog, and no error or warning from lintian.
# The two packages are the only .deb files in build-package/; their paths are
# the last two lines, the server's first.
#   bash scripts/package.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pkg=$root/build-package
# dpkg-deb's and lintian's output is read below, in a locale every Debian 12 has.
export LC_ALL=C.UTF-8
unset LANGUAGE
fail() {
    echo "package: FAIL: $*" >&2
    exit 1
}

bash "$root/scripts/deps.sh" package
# The build's output goes to a log; the terminal gets one line per stage.
mkdir -p "$pkg"
log=$pkg/package.log
: >"$log"
stage() {
    local what=$1
    shift
    echo "package: $what"
    "$@" >>"$log" 2>&1 || { tail -30 "$log" >&2; fail "$what (whole log: $log)"; }
}
# Debian's hardening flags (stack protector, fortified functions, read-only
# relocations, immediate binding), as dpkg-buildflags gives them.
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
stage "configuring a Release build in $pkg (log: $log)" \
    cmake -S "$root" -B "$pkg" -DCMAKE_BUILD_TYPE=Release -DTAVLO_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)"
stage "building the programs and the manual pages" cmake --build "$pkg" -j"$(nproc)"
rm -f "$pkg"/*.deb
stage "writing the packages (cpack)" sh -c 'cd "$1" && cpack -G DEB' sh "$pkg"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$pkg/CMakeCache.txt")
arch=$(dpkg --print-architecture)
# contents DEB: the paths of its files, ./usr/... and ./etc/...
contents() { dpkg-deb --contents "$1" | awk '{print $6}'; }
has_depends() {
    local deb=$1 depends dep
    shift
    depends=$(dpkg-deb -f "$deb" Depends)
    for dep in "$@"; do
        grep -Eq "(^|, )$dep" <<<"$depends" || fail "$(basename "$deb"): Depends lacks ${dep%%(*}: $depends"
    done
}
has_files() {
    local deb=$1 files f
    shift
    files=$(contents "$deb")
    for f in "$@"; do
        grep -qx "\./$f" <<<"$files" || fail "no /$f in $(basename "$deb")"
    done
}

server=$pkg/tavlo-server_${version}_$arch.deb
station=$pkg/tavlo-station_${version}_$arch.deb
for deb in "$server" "$station"; do
    [ -f "$deb" ] || fail "cpack wrote no $(basename "$deb"): $(ls "$pkg"/*.deb 2>/dev/null)"
done
[ "$(ls "$pkg"/*.deb | wc -l)" = 2 ] || fail "cpack wrote other packages too: $(ls "$pkg"/*.deb)"

[ "$(dpkg-deb -f "$server" Package)" = tavlo-server ] || fail "package name $(dpkg-deb -f "$server" Package)"
has_depends "$server" libwxgtk3.2 libwxbase3.2 libsqlite3 'sqlite3(,|$)' 'wx3.2-i18n(,|$)' \
    'librsvg2-common(,|$)'
outside=$(contents "$server" | grep -v '^\./usr/' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
has_files "$server" usr/bin/tavlo usr/bin/tavlo-server usr/bin/tavlo-client usr/libexec/tavlo/tavlo-alert \
    usr/share/tavlo/schema.sql usr/share/applications/hu.tavlo.Tavlo.desktop \
    usr/share/applications/hu.tavlo.Report.desktop usr/share/icons/hicolor/scalable/apps/hu.tavlo.Tavlo.svg
! contents "$server" | grep -q tavlo-station || fail "the station's files are in the server's package"
echo "ok: $(basename "$server"), $(stat -c %s "$server") bytes, files under /usr"
echo "ok: Depends: $(dpkg-deb -f "$server" Depends)"

[ "$(dpkg-deb -f "$station" Package)" = tavlo-station ] || fail "package name $(dpkg-deb -f "$station" Package)"
has_depends "$station" libwxgtk3.2 libwxbase3.2 libx11 'wx3.2-i18n(,|$)' 'librsvg2-common(,|$)'
! grep -Eq 'tavlo-server|sqlite' <<<"$(dpkg-deb -f "$station" Depends)" ||
    fail "the station depends on the server's packages: $(dpkg-deb -f "$station" Depends)"
outside=$(contents "$station" | grep -Ev '^\./(usr|etc|lib/systemd/system)/|^\./lib/(systemd/)?$' || true)
[ -z "$outside" ] || fail "files outside /usr, /etc and /lib/systemd/system: $outside"
has_files "$station" usr/sbin/tavlo-station-setup etc/tavlo/station.conf usr/sbin/tavlo-stationd \
    usr/libexec/tavlo-station/tavlo-station-windows usr/libexec/tavlo-station/prepare-fonts \
    lib/systemd/system/tavlo-station.service usr/lib/sysusers.d/tavlo-station.conf \
    usr/lib/tmpfiles.d/tavlo-station.conf
has_depends "$station" libsystemd0 'systemd(,|$)'
! contents "$station" | grep -q autostart || fail "the station's package starts something with a session"
for script in preinst postinst prerm postrm; do
    dpkg-deb --info "$station" "$script" >/dev/null 2>&1 || fail "the station's package has no $script"
done
conffiles=$(dpkg-deb --info "$station" conffiles)
[ "$conffiles" = /etc/tavlo/station.conf ] || fail "the station's package's conffiles are: $conffiles"
echo "ok: $(basename "$station"), $(stat -c %s "$station") bytes, conffiles: $(tr '\n' ' ' <<<"$conffiles")"
echo "ok: Depends: $(dpkg-deb -f "$station" Depends)"

for deb in "$server" "$station"; do
    name=$(dpkg-deb -f "$deb" Package)
    # Every program in /usr/bin has its manual page in the same package, and
    # every one in /usr/sbin its page of section 8.
    for program in $(contents "$deb" | sed -n 's#^\./usr/bin/##p'); do
        has_files "$deb" "usr/share/man/man1/$program.1.gz"
    done
    for program in $(contents "$deb" | sed -n 's#^\./usr/sbin/##p'); do
        has_files "$deb" "usr/share/man/man8/$program.8.gz"
    done
    has_files "$deb" "usr/share/doc/$name/copyright" "usr/share/doc/$name/changelog.gz"
done
echo "ok: a manual page for every program in /usr/bin and /usr/sbin, a copyright file and a changelog in each"
for deb in "$server" "$station"; do
    bash "$root/scripts/lint-package.sh" "$deb" || fail "the lintian check of $(basename "$deb") did not pass (its verdict is above)"
done
echo "$server"
echo "$station"
