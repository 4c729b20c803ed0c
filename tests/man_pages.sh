#!/usr/bin/env bash
# Every program's --help matches its manual page: the same options in the
# same synopsis, and the same exit statuses. A page is read from its source
# (man/<program>.<section>.scd), the help text from the built program (or,
# for a script that is not built, from the source tree's).
#   man_pages.sh <build dir> <source dir>
set -euo pipefail
build=$1
src=$2
. "$src/scripts/shell-lib.sh"
shell_test_setup man-pages

# The sections of a page's source whose headings match HEADING (a regex).
section() { awk -v want="$2" '/^# /{on = ($0 ~ want)} on' "$1"; }
# The long options named in a text, one a line, sorted.
options() { grep -oE -- '--[a-z][a-z-]*' | sort -u; }
# The exit statuses in a text after its "Exit status"/"Kilépési kód" heading.
help_statuses() { sed -n '/^\(Exit status\|Kilépési kód\)/,$p' | grep -oE '(^|[^0-9-])[0-9]{1,3}([^0-9]|$)' |
    grep -oE '[0-9]+' | sort -un; }
page_statuses() { grep -oE '^\*[0-9]{1,3}\*|, \*[0-9]{1,3}\*' | grep -oE '[0-9]+' | sort -un; }

checked=0
while read -r program binary; do
    page=$(ls "$src/man/$program".[1-8].scd 2>/dev/null | head -1)
    [ -f "$page" ] || fail "$program has no manual page source $src/man/$program.<section>.scd"
    file=$build/$binary
    [ -f "$file" ] || [ ! -f "$src/$binary" ] || file=$src/$binary
    [ -f "$file" ] || fail "no built $build/$binary"
    # The launcher is a shell script, configured without its mode.
    run=("$file")
    [ -x "$file" ] || run=(sh "$file")
    help=$(env -u LANG -u LC_ALL -u LC_MESSAGES -u LANGUAGE "${run[@]}" --help) ||
        fail "$program --help failed"
    synopsis=$(section "$page" '^# (SYNOPSIS|ÁTTEKINTÉS)')
    described=$(section "$page" '^# (OPTIONS|KAPCSOLÓK)')
    diff <(options <<<"$help") <(options <<<"$synopsis$described") >"$tmp/diff" ||
        fail "$program: --help and the manual page name different options (< --help, > page): $(cat "$tmp/diff")"
    diff <(options <<<"$synopsis") <(options <<<"$described") >"$tmp/diff" ||
        fail "$program: the page's synopsis and options differ (< synopsis, > options): $(cat "$tmp/diff")"
    if grep -qE '^(Exit status|Kilépési kód)' <<<"$help"; then
        diff <(help_statuses <<<"$help") <(section "$page" '^# (EXIT STATUS|KILÉPÉSI KÓD)' | page_statuses) \
            >"$tmp/diff" || fail "$program: --help and the page give different exit statuses: $(cat "$tmp/diff")"
    fi
    section=${page%.scd}
    echo "ok: $program --help and $program(${section##*.}): $(options <<<"$help" | tr '\n' ' ')"
    checked=$((checked + 1))
done <<'PROGRAMS'
tavlo tavlo
tavlo-report tools/tavlo-report
tavlo-client tools/tavlo-client
tavlo-station-setup tools/tavlo-station-setup
tavlo-stationd station/tavlo-stationd
PROGRAMS
[ $checked = 5 ] || fail "checked $checked programs"
# tavlo-server reads no option: its page names none.
[ -z "$(section "$src/man/tavlo-server.1.scd" '^# OPTIONS')" ] || fail "tavlo-server(1) names options"
