#!/usr/bin/env bash
# The packages' lintian check fails on a package with lintian errors and
# warnings (here: a program without a manual page, no copyright file, no
# changelog), and names them; on a file lintian cannot read, it says so
# instead of a count. It runs from a folder only its user may enter, as a
# clone in /root or in a home that adduser made is (lintian runs as nobody
# when the check runs as root).
#   lint_gate.sh <source dir>
set -euo pipefail
src=$1
. "$src/scripts/shell-lib.sh"
shell_test_setup lint-gate
command -v lintian >/dev/null || fail "lintian is not installed (scripts/deps.sh test)"
pkg=$tmp/tree
mkdir -p "$pkg/DEBIAN" "$pkg/usr/bin"
cat >"$pkg/DEBIAN/control" <<'CONTROL'
Package: tavlo-lint-probe
Version: 1.0
Architecture: all
Maintainer: Tavlo developers <dev@tavlo.hu>
Section: net
Priority: optional
Description: a package that lintian must refuse
 It has a program without a manual page, and no copyright or changelog.
CONTROL
printf '#!/bin/sh\necho probe\n' >"$pkg/usr/bin/tavlo-lint-probe"
chmod 755 "$pkg/usr/bin/tavlo-lint-probe"
dpkg-deb --root-owner-group --build "$pkg" "$tmp/probe.deb" >/dev/null
[ "$(stat -c %a "$tmp")" = 700 ] || fail "$tmp is not a folder only its user may enter"
cd "$tmp"
if out=$(bash "$src/scripts/lint-package.sh" probe.deb 2>&1); then
    fail "the check passed a package with lintian errors: $out"
fi
for tag in no-copyright-file no-manual-page; do
    grep -q "$tag" <<<"$out" || fail "the check does not name $tag: $out"
done
grep -Eq "probe.deb: [1-9][0-9]* error\(s\)" <<<"$out" || fail "the check gives no count of errors: $out"
echo "ok: the lintian check refuses a faulty package: $(tail -1 <<<"$out")"

echo "not a package" >garbage.deb
if out=$(bash "$src/scripts/lint-package.sh" garbage.deb 2>&1); then
    fail "the check passed a file that is no package: $out"
fi
grep -q "garbage.deb: lintian could not check it" <<<"$out" || fail "the check does not say lintian could not check it: $out"
! grep -q "error(s)" <<<"$out" || fail "a count for a file lintian could not check: $out"
echo "ok: a file lintian cannot read: $(tail -1 <<<"$out")"
