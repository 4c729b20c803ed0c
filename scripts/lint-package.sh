#!/usr/bin/env bash
# Runs lintian on a Debian package and fails on any error or warning; the
# informational tags are printed too (the ones that stay are explained in
# cmake/Package.cmake).
#   bash scripts/lint-package.sh PACKAGE.deb
set -euo pipefail
[ $# = 1 ] || { echo "usage: lint-package.sh PACKAGE.deb" >&2; exit 2; }
deb=$1
command -v lintian >/dev/null || { echo "lint-package: lintian is not installed" >&2; exit 1; }
# Its tags are read below, in a locale that every Debian 12 has.
export LC_ALL=C.UTF-8
unset LANGUAGE
# lintian leaves temporary files of its own in TMPDIR (mldbm-*): it gets a
# folder of its own for them, removed at the end. It warns when run as root;
# as root it runs as nobody instead, on a copy nobody may read, started in the
# copy's folder: the caller's may be closed to nobody (/root and every home
# adduser makes are 0700), and lintian stops where it cannot enter its
# working directory.
dir=$(mktemp -d /tmp/tavlo-lint-XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/tmp"
run=(env TMPDIR="$dir/tmp" lintian --info --display-info --fail-on error,warning)
if [ "$(id -u)" = 0 ] && command -v runuser >/dev/null; then
    cp "$deb" "$dir/"
    chmod 755 "$dir"
    chmod 644 "$dir/$(basename "$deb")"
    chown nobody "$dir/tmp"
    cd "$dir"
    run=(runuser -u nobody -- env HOME="$dir" "${run[@]}" "$dir/$(basename "$deb")")
else
    run+=("$deb")
fi
if out=$("${run[@]}" 2>&1); then
    status=0
else
    status=$?
fi
tags=$(grep -E '^[EWIXP]: ' <<<"$out" || true)
errors=$(grep -cE '^E: ' <<<"$tags" || true)
warnings=$(grep -cE '^W: ' <<<"$tags" || true)
[ -z "$tags" ] || printf '%s\n' "$tags"
if [ "$errors" != 0 ] || [ "$warnings" != 0 ]; then
    echo "lint-package: $(basename "$deb"): $errors error(s), $warnings warning(s)" >&2
    exit 1
fi
# A lintian that stopped before its verdict: what it said, never a count.
if [ "$status" != 0 ]; then
    printf '%s\n' "$out" | grep -vE '^[EWIXP]: ' >&2 || true
    echo "lint-package: $(basename "$deb"): lintian could not check it (exit status $status; its words above)" >&2
    exit 1
fi
echo "lint-package: $(basename "$deb"): no error, no warning ($(grep -cE '^I: ' <<<"$tags" || true) informational)"
