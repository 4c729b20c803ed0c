#!/usr/bin/env bash
# Runs a test program with its clock past 2038-01-19, where a signed 32-bit
# count of seconds ends: Debian's faketime starts the clock at 2038-02-01
# 10:00:00 UTC and lets it run on; the monotonic clock, which the toolkit's
# loop waits on, is left alone. faketime preloads its library, so a
# sanitizer build, whose runtime wants to come first, is told not to mind.
#   past_2038.sh PROGRAM [ARGUMENT...]
# Its fonts' cache is its own (own_font_cache), removed at the end.
set -euo pipefail
. "$(dirname "$0")/../scripts/shell-lib.sh"
export TZ=UTC0
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
fonts=$(mktemp -d "${TMPDIR:-/tmp}/tavlo-2038-fonts-XXXXXX")
trap 'rm -rf "$fonts"' EXIT
own_font_cache "$fonts"
faketime -m --exclude-monotonic "2038-02-01 10:00:00" "$@"
