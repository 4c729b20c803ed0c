#!/bin/sh
# Runs a command as on a PC set to Hungarian: LANG=hu_HU.UTF-8 with that
# locale really present. It is compiled into a directory of its own (LOCPATH),
# so the run does not depend on what the machine has installed.
#   hungarian_locale.sh COMMAND [ARGUMENT...]
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
if ! localedef -i hu_HU -f UTF-8 "$dir/hu_HU.UTF-8" >/dev/null 2>&1; then
    echo "hungarian_locale.sh: localedef cannot build hu_HU.UTF-8 (package locales)" >&2
    exit 1
fi
unset LC_ALL LANGUAGE
LOCPATH=$dir LANG=hu_HU.UTF-8 "$@"
