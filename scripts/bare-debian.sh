#!/usr/bin/env bash
# Runs the README's test command as a newcomer does on a bare Debian 12:
# a copy of the fresh-system check's minimal Debian 12 (debootstrap minbase)
# as the root of a mount namespace of its own (pivot_root, so that the tests
# may make user and network namespaces as on an installed system), with
# /proc, /sys, /dev, a tmpfs on /dev/shm and /run, and nothing installed but
# what the test command installs itself. Each run starts from a fresh clone
# of this repository's HEAD:
#   as root, from /root, with no environment but PATH and HOME (env -i);
#   with --user, as a user in the sudo group from their home (sudo without
#   a password, as a newcomer who typed theirs would have it).
# The runs follow one another in the same system, as on one PC: the first
# installs the packages (and bootstraps the fresh-system check's own Debian),
# the later ones find them. Each run's whole output and time go to
# /var/tmp/tavlo-bare/run-N.log; the last lines of each are printed.
#   sudo bash scripts/bare-debian.sh [--user] [--keep] [RUNS]   (RUNS: default 1)
# Needs root (debootstrap, mounts) and Debian's mirror. --keep leaves the
# system in /var/tmp/tavlo-bare/system for a look inside; otherwise it is
# removed at the end. TAVLO_CHROOT and TAVLO_DEBIAN_MIRROR as for
# scripts/package-check.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/shell-lib.sh"
as_user=0
keep=0
runs=1
for arg in "$@"; do
    case $arg in
    --user) as_user=1 ;;
    --keep) keep=1 ;;
    [0-9]*) runs=$arg ;;
    *) echo "usage: bare-debian.sh [--user] [--keep] [RUNS]" >&2 && exit 2 ;;
    esac
done
[ "$(id -u)" = 0 ] || { echo "bare-debian: needs root (debootstrap, mounts)" >&2; exit 1; }
base=${TAVLO_CHROOT:-/var/tmp/tavlo-bookworm}
mirror=${TAVLO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
out=/var/tmp/tavlo-bare
sys=$out/system
bash "$root/scripts/deps.sh" package-check >/dev/null
if [ ! -e "$base/.tavlo-bootstrapped" ]; then
    echo "bare-debian: bootstrapping Debian 12 (minbase) into $base"
    bootstrap_bookworm "$base" "$mirror"
fi
mkdir -p "$out"
if [ -e "$sys" ]; then
    grep -q " $sys[/ ]" /proc/self/mounts && { echo "bare-debian: $sys is in use" >&2; exit 1; }
    rm -rf --one-file-system "$sys"
fi
cp -a "$base/." "$sys/"
cp /etc/resolv.conf "$sys/etc/resolv.conf"
cat >"$sys/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
EOF
# No service starts inside (the packages' maintainer scripts would try).
printf '#!/bin/sh\nexit 101\n' >"$sys/usr/sbin/policy-rc.d"
chmod +x "$sys/usr/sbin/policy-rc.d"
cleanup() {
    [ $keep = 1 ] && { echo "bare-debian: the system is kept in $sys"; return; }
    rm -rf --one-file-system "$sys"
}
trap cleanup EXIT

# COMMAND inside the system, as its root: a mount namespace of its own whose
# root is the system (what systemd-nspawn does, without its restrictions).
inside() {
    SYS=$sys unshare --mount --propagation private -- bash -c '
        set -e
        mount --bind "$SYS" "$SYS"
        mount -t proc proc "$SYS/proc"
        mount -t sysfs sysfs "$SYS/sys"
        mount --rbind /dev "$SYS/dev"
        mount -t tmpfs -o mode=1777 tmpfs "$SYS/dev/shm"
        mount -t tmpfs -o mode=755 tmpfs "$SYS/run"
        mkdir -p "$SYS/run/lock" && chmod 1777 "$SYS/run/lock"
        mkdir -p "$SYS/.old-root"
        cd "$SYS"
        pivot_root . .old-root
        umount -l /.old-root
        rmdir /.old-root
        exec /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"
    ' bash "$@"
}

if [ $as_user = 1 ]; then
    # The README's steps on a bare system: sudo and git as root, the user in
    # the sudo group.
    inside sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq sudo git' \
        >"$out/setup.log" 2>&1 || { tail -20 "$out/setup.log" >&2; exit 1; }
    inside sh -c 'useradd --create-home --shell /bin/bash --groups sudo newcomer &&
        echo "newcomer ALL=(ALL) NOPASSWD: ALL" >/etc/sudoers.d/newcomer'
fi
status=0
for n in $(seq "$runs"); do
    log=$out/run-$n.log
    if [ $as_user = 1 ]; then
        rm -rf "$sys/home/newcomer/tavlo"
        git clone -q "$root" "$sys/home/newcomer/tavlo"
        inside chown -R newcomer:newcomer /home/newcomer/tavlo
        run=(runuser -l newcomer -c 'cd ~/tavlo && bash scripts/test.sh')
        who="as newcomer (sudo) from /home/newcomer"
    else
        rm -rf "$sys/root/tavlo"
        git clone -q "$root" "$sys/root/tavlo"
        run=(bash -c 'cd /root/tavlo && bash scripts/test.sh')
        who="as root from /root"
    fi
    echo "bare-debian: run $n of $runs, $who, from a fresh clone of $(git -C "$root" rev-parse --short HEAD) (log: $log)"
    from=$SECONDS
    if inside "${run[@]}" >"$log" 2>&1; then
        result=passed
    else
        result=FAILED
        status=1
    fi
    took=$((SECONDS - from))
    echo "bare-debian: run $n $result in $((took / 60)) min $((took % 60)) s" | tee -a "$log"
    sed -n '/^test: summary/,$p' "$log"
done
exit $status
