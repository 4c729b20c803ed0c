#!/usr/bin/env bash
# The station service's systemd unit passes `systemd-analyze verify` (with a
# stand-in for its program, which it names before that is installed), and
# its `systemd-analyze security` exposure is printed, as the guide quotes it.
#   station_unit.sh <source dir>
set -euo pipefail
src=$1
. "$src/scripts/shell-lib.sh"
shell_test_setup station-unit
command -v systemd-analyze >/dev/null || { echo "skipped: needs systemd-analyze (systemd)"; exit 77; }
unit=$src/data/tavlo-station.service
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[ -n "$exec_start" ] || fail "the unit names no program"
program=${exec_start%% *}
# The program itself when it is installed, a stand-in otherwise.
[ -x "$program" ] || sed "s|^ExecStart=.*|ExecStart=/bin/true|" "$unit" >"$tmp/tavlo-station.service"
[ -f "$tmp/tavlo-station.service" ] || cp "$unit" "$tmp/tavlo-station.service"
# The manual pages it names come with the package.
systemd-analyze verify --man=no "$tmp/tavlo-station.service" >"$tmp/verify" 2>&1 ||
    fail "systemd-analyze verify: $(cat "$tmp/verify")"
[ ! -s "$tmp/verify" ] || fail "systemd-analyze verify warns: $(cat "$tmp/verify")"
echo "systemd-analyze verify: no word"
grep -q '^Restart=always$' "$unit" && grep -q '^StartLimitIntervalSec=0$' "$unit" ||
    fail "the unit does not restart for ever"
if systemd-analyze security --offline=yes "$tmp/tavlo-station.service" >"$tmp/security" 2>&1; then
    echo "systemd-analyze security: $(grep -o 'Overall exposure level.*' "$tmp/security")"
else
    echo "systemd-analyze security --offline is not there (systemd before 250)"
fi
