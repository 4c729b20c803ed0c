#!/usr/bin/env bash
# Installs what the tests need, checks the formatting, builds, and runs the
# whole suite twice: a normal build and one with AddressSanitizer +
# UndefinedBehaviorSanitizer.
#   bash scripts/test.sh [--quick]    (--quick: skip the sanitizer build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quick=0
[ "${1:-}" = --quick ] && quick=1

bash "$root/scripts/deps.sh" test
bash "$root/scripts/check-format.sh"
. "$root/scripts/shell-lib.sh"
# Without a display the tests get one of their own, for the whole run.
if [ -z "${DISPLAY:-}" ]; then
    start_own_display 1280x1024x24 || { echo "test: no free X display number" >&2; exit 1; }
    trap stop_own_display EXIT
fi

jobs=$(nproc)
run_suite() {
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
    # Tests that hold the port run one at a time; the others alongside.
    ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

# The benchmarks are built with it (not run), so they cannot stop compiling unseen.
run_suite "$root/build" -DCMAKE_BUILD_TYPE=Debug -DTAVLO_BENCH=ON
# The Debian packages (Release, build-package/), then each installed on a
# minimal Debian 12 of its own as a new user would; that check needs root
# (debootstrap, chroot).
bash "$root/scripts/package.sh"
for deb in "$root"/build-package/tavlo-server_*.deb "$root"/build-package/tavlo-station_*.deb; do
    if [ "$(id -u)" = 0 ]; then
        bash "$root/scripts/package-check.sh" "$deb"
    else
        echo "Skipped the fresh-system check of the package (needs root): scripts/package-check.sh $deb"
    fi
done
if [ $quick = 0 ]; then
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    run_suite "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DTAVLO_SANITIZE=ON
fi
# The fuzz targets, a few seconds each (a longer run: tests/fuzz/run.sh 600).
bash "$root/tests/fuzz/run.sh"
echo "All tests passed."
