#!/usr/bin/env bash
# Writes the Debian changelog of a package from CHANGELOG.md ("Keep a
# Changelog" shape): one entry per release, newest first, whose lines are the
# release's items under their headings, wrapped to fit 80 columns.
#   debian-changelog.sh CHANGELOG.md SOURCE-PACKAGE "MAINTAINER <ADDRESS>" > changelog
# A release is a heading "## [VERSION] - YYYY-MM-DD"; its items are the lines
# that start with "- " (continued on the indented lines after them), under
# whatever "###" headings; Markdown's code marks are dropped. "## [Unreleased]"
# is left out.
set -euo pipefail
[ $# = 3 ] || { echo "usage: debian-changelog.sh CHANGELOG.md SOURCE 'NAME <ADDRESS>'" >&2; exit 2; }
changelog=$1 source=$2 maintainer=$3

# One release, its entry: "tavlo (0.5.1) unstable; urgency=medium", the
# items, the maintainer's line with the release's date.
entry() {
    local version=$1 date=$2 items=$3
    printf '%s (%s) unstable; urgency=medium\n\n' "$source" "$version"
    printf '%s' "$items"
    printf '\n -- %s  %s\n' "$maintainer" "$(LC_ALL=C date -u -R -d "$date 12:00")"
}

# An item's text as "  * text", wrapped at 78 columns with the rest of its
# lines indented under the text.
item() {
    printf '%s\n' "${1//\`/}" | fold -s -w 74 | sed -e '1s/^/  * /' -e '2,$s/^/    /' -e 's/ *$//'
}

version= date= items= text= first=1
flush_item() {
    if [ -n "$text" ]; then
        items+=$(item "$text")$'\n'
    fi
    text=
}
flush_release() {
    flush_item
    if [ -n "$version" ]; then
        [ $first = 1 ] || echo
        entry "$version" "$date" "$items"
        first=0
    fi
    version= items=
}
while IFS= read -r line || [ -n "$line" ]; do
    if [[ $line =~ ^##\ \[([^]]+)\]\ -\ ([0-9]{4}-[0-9]{2}-[0-9]{2}) ]]; then
        flush_release
        version=${BASH_REMATCH[1]} date=${BASH_REMATCH[2]}
    elif [[ $line =~ ^##\  ]]; then
        flush_release
    elif [[ $line =~ ^### ]]; then
        flush_item
    elif [ -n "$version" ] && [[ $line =~ ^-\ (.*) ]]; then
        flush_item
        text=${BASH_REMATCH[1]}
    elif [ -n "$text" ] && [[ $line =~ ^\ +(.*) ]]; then
        text+=" ${BASH_REMATCH[1]}"
    else
        flush_item
    fi
done <"$changelog"
flush_release
[ $first = 0 ] || { echo "debian-changelog.sh: no release in $changelog" >&2; exit 1; }
