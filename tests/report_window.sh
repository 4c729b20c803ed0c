#!/usr/bin/env bash
# The report window as the desktop menu starts it: the menu entry's command on
# a display of its own, in a home whose attendant's log holds two weeks of a
# room; the window's title and class, nothing on a terminal, the log left as
# it was, Ctrl+W. Then December's figures, waited for by the window's title,
# as the attendant's guides show them.
#   report_window.sh <tavlo-report> <source dir>
# TAVLO_SCREENSHOT=FILE keeps the screenshot of December's figures there.
set -euo pipefail
report=$(realpath "$1")
src=$(realpath "$2")
. "$src/scripts/shell-lib.sh"
shell_test_setup report-window
keep_err() { cat "$tmp/out.txt" "$tmp/err.txt" >&2 2>/dev/null || true; }
for tool in Xvfb xdotool xprop import sqlite3 faketime; do
    command -v "$tool" >/dev/null || fail "missing tool '$tool'"
done
entry=$src/data/hu.tavlo.Report.desktop
title="Tavlo – kimutatás"
# The report's main window: of its class, titled "Tavlo – kimutatás…".
report_window() {
    local id
    for id in $(xdotool search --onlyvisible --classname tavlo-report 2>/dev/null); do
        case "$(xdotool getwindowname "$id" 2>/dev/null)" in "$title"*) echo "$id" && return 0 ;; esac
    done
    return 1
}

# Two weeks of December 2026 in Central European time, as the server writes
# them: each machine's guests one after another from 9:00, 20 to 115
# minutes granted; every fifth hand-out is replaced 10 minutes in by one of
# 60, the seventh of each day ends with 0 minutes.
home=$tmp/home
work=$home/.local/share/tavlo
bash "$src/scripts/prepare-workdir.sh" "$work" "$src/data" >/dev/null
export TZ=CET-1CEST,M3.5.0,M10.5.0/3
rows=$(awk -v first="$(date -d '2026-12-01 09:00' +%s)" 'BEGIN {
    n = 0
    for (day = 0; day < 16; day++)
        for (machine = 0; machine < 8; machine++) {
            t = first + day * 86400 + machine * 420
            for (k = 0; k < 6 + (day * 3 + machine * 5) % 5; k++) {
                minutes = 20 + (n * 37) % 96
                code = int(machine / 4) * 29 + (machine % 4) * 7
                printf "insert into log values (NULL, %d, %d, %d, %d);\n", code, t, t + 60 * minutes, 60 * minutes
                if (n % 5 == 4) {
                    printf "insert into log values (NULL, %d, %d, %d, %d);\n", code, t + 600, t + 4200, 3600
                    t += 600 + 3600
                } else if (k == 6) {
                    printf "insert into log values (NULL, %d, %d, %d, 0);\n", code, t + 900, t + 900
                    t += 900
                } else {
                    t += 60 * minutes
                }
                t += 120 + (n * 53) % 900
                n++
            }
        }
}')
sqlite3 "$work/tavlosettings.db" "begin; $rows commit;"
echo "ok: $(sqlite3 "$work/tavlosettings.db" 'select count(*) from log') hand-outs in $work"
before=$(sha256sum "$work/tavlosettings.db" | cut -d' ' -f1)

start_own_display || fail "no display"
mkdir -p "$tmp/elsewhere"
# No accessibility bus of GTK's own outliving the test.
export NO_AT_BRIDGE=1

# The menu entry's command, from a folder without a log, as the menu starts it.
command=$(sed -n 's/^Exec=//p' "$entry")
read -ra words <<<"$command"
(cd "$tmp/elsewhere" && exec env -u XDG_DATA_HOME HOME="$home" "$(dirname "$report")/${words[0]}" \
    "${words[@]:1}") >"$tmp/out.txt" 2>"$tmp/err.txt" &
pid=$!
wait_until 20 report_window >/dev/null || { keep_err; fail "no window titled $title"; }
win=$(report_window)
# The title says "(számolás…)" until the figures are there.
finished() { [ "$(xdotool getwindowname "$win")" = "$title" ]; }
wait_until 20 finished || fail "the figures did not finish: the title is $(xdotool getwindowname "$win")"
wmclass=$(xprop -id "$win" WM_CLASS | sed -n 's/.*", "\(.*\)"$/\1/p')
[ "$wmclass" = "$(sed -n 's/^StartupWMClass=//p' "$entry")" ] ||
    fail "window class $wmclass, the entry says $(sed -n 's/^StartupWMClass=//p' "$entry")"
press_and_wait ctrl+w "$win" "$pid"
[ "$rc" = 0 ] || fail "exit status $rc after Ctrl+W"
[ ! -s "$tmp/out.txt" ] && [ ! -s "$tmp/err.txt" ] ||
    { keep_err; fail "the window wrote to the terminal"; }
[ "$(sha256sum "$work/tavlosettings.db" | cut -d' ' -f1)" = "$before" ] || fail "the log was changed"
[ -z "$(ls -A "$work" | grep -v '^clients.lst$\|^tavlosettings.db$')" ] || fail "files appeared beside the log: $(ls "$work")"
echo "ok: \"$command\" opened \"$title\" (class $wmclass) on the attendant's log, wrote nothing, closed with Ctrl+W"

# December, as of the 16th at a quarter to six: the guides' picture.
shot=${TAVLO_SCREENSHOT:-$tmp/report-window.png}
# faketime's library comes before the sanitizers' runtime in a sanitizer
# build, whose link-order check would stop the program; the fonts' cache is
# its own.
own_font_cache "$tmp/fonts"
(cd "$tmp/elsewhere" && exec faketime '2026-12-16 17:45:00' env -u XDG_DATA_HOME HOME="$home" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    "$report" --window --from 2026-12-01 --to 2026-12-31) >"$tmp/out.txt" 2>"$tmp/err.txt" &
pid=$!
wait_until 20 report_window >/dev/null || { keep_err; fail "no window for December"; }
win=$(report_window)
wait_until 30 finished || fail "December's figures did not finish"
sleep 0.5 # the figures painted
timeout 20 import -window "$win" "$shot" || fail "import could not take the screenshot"
[ -s "$shot" ] || fail "no screenshot"
press_and_wait ctrl+q "$win" "$pid"
[ "$rc" = 0 ] || fail "exit status $rc after Ctrl+Q"
echo "ok: December's figures shown; screenshot $shot"
