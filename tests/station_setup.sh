#!/usr/bin/env bash
# tavlo-station-setup on a PC's file tree in a folder (--root): --dry-run
# changes nothing; a real run writes what the client PCs' guide shows, makes
# the room user without a password and outside sudo, and keeps the display
# managers' other lines; a second run changes nothing; --undo gives back the
# tree as it was (but the room user's home folder), and leaves alone what an
# administrator changed since; an account with a password or in sudo is
# refused, and so is a wrong command line.
#   station_setup.sh <source dir>
set -euo pipefail
src=$1
. "$src/scripts/shell-lib.sh"
shell_test_setup station-setup
[ "$(id -u)" = 0 ] || { echo "skipped: needs root (useradd, files of other users)"; exit 77; }
setup=$src/tools/tavlo-station-setup
guide=$src/docs/client-pcs.md
sys=$tmp/pc

# A PC as Debian leaves it, in small: an administrator in sudo, LightDM's
# and GDM's settings with their commented lines and one active line each
# that the setup has to replace (one written with spaces around "=").
mkdir -p "$sys/etc/lightdm" "$sys/etc/gdm3" "$sys/etc/skel" "$sys/home/admin" "$sys/etc/X11" "$sys/var/lib"
cat >"$sys/etc/passwd" <<'EOF'
root:x:0:0:root:/root:/bin/bash
admin:x:1000:1000:Admin:/home/admin:/bin/bash
EOF
cat >"$sys/etc/group" <<'EOF'
root:x:0:
sudo:x:27:admin
users:x:100:
admin:x:1000:
EOF
cat >"$sys/etc/shadow" <<'EOF'
root:*:19000:0:99999:7:::
admin:$y$j9T$abcdefgh$0123456789abcdefghijklmnopqrstuvwxyzABCD:19000:0:99999:7:::
EOF
printf 'root:*::\nsudo:*::admin\nusers:*::\nadmin:!::\n' >"$sys/etc/gshadow"
chmod 640 "$sys/etc/shadow" "$sys/etc/gshadow"
cp /etc/login.defs "$sys/etc/login.defs"
echo '# ~/.profile' >"$sys/etc/skel/.profile"
cat >"$sys/etc/lightdm/lightdm.conf" <<'EOF'
[LightDM]
#start-default-seat=true

[Seat:*]
#autologin-user=
#autologin-user-timeout=0
allow-guest=true
#allow-user-switching=true
greeter-hide-users=true

[XDMCPServer]
#enabled=false
EOF
cat >"$sys/etc/gdm3/daemon.conf" <<'EOF'
# GDM configuration storage

[daemon]
WaylandEnable = true

# Enabling automatic login
#  AutomaticLoginEnable = true
#  AutomaticLogin = user1

[security]

[xdmcp]
EOF

# The whole tree as a listing: names, types, modes, owners, links, contents.
tree() {
    (
        cd "$sys"
        find . -path ./home/terem -prune -o -path './etc/*-' -prune -o -printf '%p %y %m %U:%G %l\n' | sort
        find . -path ./home/terem -prune -o -path './etc/*-' -prune -o -type f -print0 | sort -z |
            xargs -0 sha256sum
    )
}
run() { "$setup" --root "$sys" "$@" >"$tmp/out" 2>"$tmp/err"; }
before=$(tree)

# --dry-run: every change named, none made.
run --user terem --dry-run || fail "--dry-run failed: $(cat "$tmp/err")"
[ "$(tree)" = "$before" ] || fail "--dry-run changed the tree: $(diff <(echo "$before") <(tree))"
grep -q '^módosítaná: a(z) terem felhasználó létrehozva' "$tmp/out" || fail "no user in the dry run: $(cat "$tmp/out")"
would=$(grep -c '^módosítaná: ' "$tmp/out")
echo "--dry-run: $would changes named, none made"

# The real run: the same changes, made.
run --user terem || fail "the run failed: $(cat "$tmp/out" "$tmp/err")"
made=$(grep -c '^módosítva: ' "$tmp/out")
[ "$made" = "$would" ] || fail "$would changes named by the dry run, $made made: $(cat "$tmp/out")"
echo "run: $made changes made"
grep -q "^terem:x:[0-9]*:[0-9]*:Tavlo terem:/home/terem:/bin/bash$" "$sys/etc/passwd" || fail "no room user: $(cat "$sys/etc/passwd")"
uid=$(awk -F: '$1 == "terem" { print $3 }' "$sys/etc/passwd")
[ "$(awk -F: '$1 == "terem" { print substr($2, 1, 1) }' "$sys/etc/shadow")" = '!' ] ||
    fail "the room user has a password: $(grep '^terem:' "$sys/etc/shadow")"
grep -q '^sudo:x:27:admin$' "$sys/etc/group" || fail "the sudo group changed: $(grep '^sudo:' "$sys/etc/group")"
[ "$(stat -c %u "$sys/home/terem")" = "$uid" ] || fail "the room user's home is not theirs"
echo "the room user: uid $uid, no password, not in sudo"

# What the guide shows, and the display managers' own lines kept.
bash "$src/tests/room_pc_files.sh" "$guide" "$sys" terem || fail "the files differ from the guide"
grep -q '^greeter-hide-users=true$' "$sys/etc/lightdm/lightdm.conf" || fail "lightdm.conf lost a line of its own"
grep -q '^#  AutomaticLogin = user1$' "$sys/etc/gdm3/daemon.conf" || fail "daemon.conf lost a comment"
! grep -q '^allow-guest=true' "$sys/etc/lightdm/lightdm.conf" || fail "allow-guest=true is still there"
! grep -q '^WaylandEnable = true' "$sys/etc/gdm3/daemon.conf" || fail "WaylandEnable = true is still there"

# Again: nothing to do.
record=$(cat "$sys/var/lib/tavlo-station-setup/record")
after=$(tree)
run --user terem || fail "the second run failed: $(cat "$tmp/err")"
! grep -q '^módosítva' "$tmp/out" || fail "the second run changed: $(grep '^módosítva' "$tmp/out")"
grep -q '^Minden rendben volt' "$tmp/out" || fail "the second run did not say that all was done: $(tail -1 "$tmp/out")"
[ "$(tree)" = "$after" ] && [ "$(cat "$sys/var/lib/tavlo-station-setup/record")" = "$record" ] ||
    fail "the second run changed the tree"
echo "second run: $(grep -c '^rendben: ' "$tmp/out") lines already so, nothing changed"

# --undo --dry-run changes nothing; --undo gives the tree back.
run --undo --dry-run || fail "--undo --dry-run failed: $(cat "$tmp/err")"
[ "$(tree)" = "$after" ] || fail "--undo --dry-run changed the tree"
grep -q '^visszaállítaná: ' "$tmp/out" || fail "--undo --dry-run named nothing"
run --undo || fail "--undo failed: $(cat "$tmp/out" "$tmp/err")"
diff <(echo "$before") <(tree) >"$tmp/diff" || fail "--undo did not give the tree back: $(cat "$tmp/diff")"
! grep -q '^terem:' "$sys/etc/passwd" "$sys/etc/shadow" "$sys/etc/group" || fail "the room user is still there"
[ -f "$sys/home/terem/.profile" ] || fail "the room user's home folder was removed"
[ ! -e "$sys/home/terem/.config" ] || fail "the setup's folders in the home stay: $(find "$sys/home/terem")"
echo "--undo: the tree as it was (the room user's home folder kept)"

# What an administrator changes after the setup, --undo leaves alone.
run --user terem || fail "the third run failed"
sed -i 's/^autologin-user=terem$/autologin-user=admin/' "$sys/etc/lightdm/lightdm.conf"
echo '# mine' >>"$sys/etc/sysctl.d/50-tavlo.conf"
run --undo || fail "--undo after changes failed: $(cat "$tmp/err")"
grep -q '^autologin-user=admin$' "$sys/etc/lightdm/lightdm.conf" || fail "--undo took back the administrator's autologin-user"
grep -q '^# mine$' "$sys/etc/sysctl.d/50-tavlo.conf" || fail "--undo removed a file the administrator changed"
grep -q 'autologin-user azóta megváltozott' "$tmp/err" && grep -q '50-tavlo.conf azóta megváltozott' "$tmp/err" ||
    fail "--undo did not say what it left: $(cat "$tmp/err")"
grep -q '^allow-guest=true$' "$sys/etc/lightdm/lightdm.conf" || fail "--undo did not give back allow-guest=true"
grep -q '^WaylandEnable = true$' "$sys/etc/gdm3/daemon.conf" || fail "--undo did not give back the line as it was written"
echo "--undo after the administrator's changes: those kept and named, the rest taken back"

# Refused: an administrator, an account with a password, a wrong command line.
listing=$(tree)
if run --user admin; then fail "admin (in sudo) was taken as the room user"; fi
grep -q 'a(z) admin felhasználó a sudo csoport tagja' "$tmp/err" || fail "no word of sudo: $(cat "$tmp/err")"
sed -i 's/^sudo:x:27:admin$/sudo:x:27:/' "$sys/etc/group"
if run --user admin; then fail "admin (with a password) was taken as the room user"; fi
grep -q 'a(z) admin felhasználónak jelszava van' "$tmp/err" || fail "no word of the password: $(cat "$tmp/err")"
sed -i 's/^sudo:x:27:$/sudo:x:27:admin/' "$sys/etc/group"
[ "$(tree)" = "$listing" ] || fail "a refused run changed the tree"
for args in "" "--user" "--user Terem" "--user root" "--undo --user terem" "--frobnicate"; do
    rc=0
    # shellcheck disable=SC2086 # the words of each case
    "$setup" --root "$sys" $args >/dev/null 2>&1 || rc=$?
    [ $rc = 2 ] || fail "'$args' exited with $rc, not 2"
done
echo "refused: an account in sudo, one with a password (exit 1), wrong command lines (exit 2)"
