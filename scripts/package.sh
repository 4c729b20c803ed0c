#!/usr/bin/env bash
# Builds the Debian package in Release (build-package/) and checks its control
# fields and files: tavlo-server_<version>_<arch>.deb, everything under /usr,
# Depends naming the wxWidgets and SQLite libraries, the sqlite3 program and
# the toolkit's translation catalogs (wx3.2-i18n).
# The package is the only .deb in build-package/; its path is the last line.
#   bash scripts/package.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pkg=$root/build-package
fail() {
    echo "package: FAIL: $*" >&2
    exit 1
}

bash "$root/scripts/deps.sh" package
cmake -S "$root" -B "$pkg" -DCMAKE_BUILD_TYPE=Release -DTAVLO_TESTS=OFF >/dev/null
cmake --build "$pkg" -j"$(nproc)" >/dev/null
rm -f "$pkg"/*.deb
(cd "$pkg" && cpack -G DEB >/dev/null) || fail "cpack -G DEB"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$pkg/CMakeCache.txt")
deb=$pkg/tavlo-server_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "cpack wrote no $(basename "$deb"): $(ls "$pkg"/*.deb 2>/dev/null)"
[ "$(dpkg-deb -f "$deb" Package)" = tavlo-server ] || fail "package name $(dpkg-deb -f "$deb" Package)"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libwxgtk3.2 libwxbase3.2 libsqlite3 'sqlite3(,|$)' 'wx3.2-i18n(,|$)'; do
    grep -Eq "(^|, )$dep" <<<"$depends" || fail "Depends lacks ${dep%%(*}: $depends"
done
files=$(dpkg-deb --contents "$deb" | awk '{print $6}')
outside=$(grep -v '^\./usr/' <<<"$files" || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
for f in bin/tavlo bin/tavlo-server bin/tavlo-client libexec/tavlo/tavlo-alert share/tavlo/schema.sql \
    share/applications/hu.tavlo.Tavlo.desktop; do
    grep -qx "\./usr/$f" <<<"$files" || fail "no /usr/$f in the package"
done
echo "ok: $(basename "$deb"), $(stat -c %s "$deb") bytes, files under /usr"
echo "ok: Depends: $depends"
echo "$deb"
