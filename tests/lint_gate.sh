#!/usr/bin/env bash
# The packages' lintian check fails on a package with lintian errors and
# warnings (here: a program without a manual page, no copyright file, no
# changelog), and names them.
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
if out=$(bash "$src/scripts/lint-package.sh" "$tmp/probe.deb" 2>&1); then
    fail "the check passed a package with lintian errors: $out"
fi
for tag in no-copyright-file no-manual-page; do
    grep -q "$tag" <<<"$out" || fail "the check does not name $tag: $out"
done
grep -q "error(s)" <<<"$out" || fail "the check gives no count: $out"
echo "ok: the lintian check refuses a faulty package: $(tail -1 <<<"$out")"
