#!/usr/bin/env bash
# The folders that stand in for a user's own during a CTest run: a home,
# the XDG folders, a runtime folder and a temporary folder, made before the
# first test and removed after the last (a CTest fixture, tests/CMakeLists.txt),
# so that whatever the programs under test and the tools they start keep
# (GTK's and fontconfig's caches, the window managers' settings and logs) is
# never written into the real home, and nothing is left behind.
#   sandbox.sh setup|cleanup DIR
# DIR's parent must exist. The temporary folder is open to every user, as
# /tmp is: tests run steps as other users, who make their own folders there.
set -euo pipefail
what=$1
dir=$2
case $dir in /tmp/tavlo-ctest-*) ;; *) echo "sandbox: refusing $dir" >&2 && exit 2 ;; esac
remove() {
    # A test may have left a folder without write permission.
    [ -e "$dir" ] || return 0
    chmod -R u+rwX "$dir" 2>/dev/null || true
    rm -rf "$dir"
}
case $what in
setup)
    remove
    mkdir -m 755 "$dir"
    mkdir -m 700 "$dir/home" "$dir/run"
    mkdir -p "$dir/home/.config" "$dir/home/.cache" "$dir/home/.local/share" "$dir/home/.local/state"
    mkdir -m 1777 "$dir/tmp"
    ;;
cleanup)
    # What the tests left in the home is said, for the one who wonders where
    # a program writes.
    left=$(cd "$dir/home" 2>/dev/null && find . -mindepth 1 -maxdepth 3 ! -name . | sort | head -20 | tr '\n' ' ')
    [ -z "$left" ] || echo "sandbox: the tests' home held: $left"
    left=$(ls -A "$dir/tmp" 2>/dev/null | head -20 | tr '\n' ' ')
    [ -z "$left" ] || echo "sandbox: the tests' temporary folder held: $left"
    remove
    ;;
*)
    echo "usage: sandbox.sh setup|cleanup DIR" >&2
    exit 2
    ;;
esac
