#!/usr/bin/env bash
# The private display of the tests and scripts keeps running while its
# clients come and go. A display that resets when its last client leaves
# refuses whoever connects during the reset, so the next program of a test
# could fail with "Can't open display". A reset also drops every property of
# the root window: a mark set by one client and read back by the next shows
# that no reset happened in between.
#   private_display.sh
set -euo pipefail
. "$(dirname "$0")/../scripts/shell-lib.sh"
shell_test_setup private-display
unset DISPLAY
start_own_display || fail "no free X display number"
for round in 1 2 3; do
    xprop -root -f TAVLO_MARK 8s -set TAVLO_MARK "round $round"
    # Every client has left; the next one must find the display as it was.
    mark=$(xprop -root TAVLO_MARK)
    [ "$mark" = "TAVLO_MARK(STRING) = \"round $round\"" ] ||
        fail "the display reset when its last client left (read: $mark)"
done
echo "ok: display $DISPLAY kept its state across clients"
