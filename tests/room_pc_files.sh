#!/usr/bin/env bash
# The files that tavlo-station-setup wrote on a PC are what the client PCs'
# guide shows: each file of its own as the guide prints it, the display
# managers' lines in their section (when that display manager is there),
# the masked Ctrl+Alt+Del, and the room user's autostart entries, theirs.
# Used by the setup's test and by the fresh-system check of the package.
#   room_pc_files.sh <guide> <root of the PC's tree, / for this one> <room user>
set -euo pipefail
guide=$1
sys=${2%/}
user=$3
. "$(dirname "$0")/../scripts/shell-lib.sh"
shell_test_setup room-pc-files

# The guide names the room user terem.
shown() { guide_block "$guide" "$1" | sed "s/terem/$user/g"; }
same() {
    local file=$1 expected
    expected=$(shown "${2:-$1}")
    [ -n "$expected" ] || fail "the guide shows nothing for ${2:-$1}"
    diff <(echo "$expected") "$sys$file" >"$tmp/diff" || fail "$file is not what the guide shows: $(cat "$tmp/diff")"
}
for file in /etc/X11/xorg.conf.d/50-tavlo.conf /etc/systemd/system.conf.d/50-tavlo.conf /etc/sysctl.d/50-tavlo.conf; do
    same "$file"
done
[ "$(readlink "$sys/etc/systemd/system/ctrl-alt-del.target")" = /dev/null ] || fail "ctrl-alt-del.target is not masked"
checked="xorg.conf.d, system.conf.d, sysctl.d, ctrl-alt-del.target"

# The active lines of a section of a key file.
section_lines() { awk -v s="[$2]" '/^\[/ { on = $0 == s; next } on && /^[^#;]/ && NF' "$1"; }
settings() {
    local file=$1 section=$2 line
    while read -r line; do
        grep -qxF -- "$line" <(section_lines "$sys$file" "$section") ||
            fail "$file [$section] lacks \"$line\": $(section_lines "$sys$file" "$section")"
    done < <(shown "$file")
    checked+=", $file"
}
[ ! -f "$sys/etc/lightdm/lightdm.conf" ] || settings /etc/lightdm/lightdm.conf 'Seat:*'
if [ -f "$sys/etc/gdm3/daemon.conf" ]; then
    settings /etc/gdm3/daemon.conf daemon
    same /etc/dconf/db/local.d/50-tavlo
    same /etc/dconf/db/local.d/locks/50-tavlo
    grep -qx 'user-db:user' "$sys/etc/dconf/profile/user" && grep -qx 'system-db:local' "$sys/etc/dconf/profile/user" ||
        fail "dconf's profile: $(cat "$sys/etc/dconf/profile/user")"
    checked+=", dconf"
fi

uid=$(awk -F: -v u="$user" '$1 == u { print $3 }' "$sys/etc/passwd")
home=$(awk -F: -v u="$user" '$1 == u { print $6 }' "$sys/etc/passwd")
[ -n "$uid" ] || fail "no user $user"
for locker in light-locker xfce4-screensaver mate-screensaver xscreensaver; do
    file=$home/.config/autostart/$locker.desktop
    diff <(shown "~terem/.config/autostart/light-locker.desktop" | sed "s/light-locker/$locker/") "$sys$file" \
        >"$tmp/diff" || fail "$file is not what the guide shows: $(cat "$tmp/diff")"
    [ "$(stat -c %u "$sys$file")" = "$uid" ] || fail "$file is not $user's"
done
[ "$(stat -c %u "$sys$home/.config/autostart")" = "$uid" ] || fail "$home/.config/autostart is not $user's"
echo "as the guide shows: $checked, $user's autostart entries"
