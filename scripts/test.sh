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
# The tests run without the caller's locale, as on a minimal Debian 12 with
# no LANG: each sets the locale of the output it reads, and one that leaned
# on the caller's would fail here, not on a newcomer's machine. (Each test
# also starts in a folder only its user may enter: tests/CMakeLists.txt.)
no_locale=()
for name in $(compgen -e); do
    case $name in LANG | LANGUAGE | LC_*) no_locale+=(-u "$name") ;; esac
done
# CTest names a skipped test; why it was skipped is in its output, which
# CTest keeps in its log: one line each.
skip_reasons() {
    awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 } /^skipped: / { print "test: " name " " $0 }' \
        "$1/Testing/Temporary/LastTest.log"
}
run_suite() {
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
    # Tests that hold the port run one at a time; the others alongside.
    env "${no_locale[@]}" ctest --test-dir "$dir" --output-on-failure -j"$jobs"
    skip_reasons "$dir"
}

# The benchmarks are built with it (not run), so they cannot stop compiling unseen.
run_suite "$root/build" -DCMAKE_BUILD_TYPE=Debug -DTAVLO_BENCH=ON
# The tests that take another way for an ordinary user than for root run once
# more as one, when the suite runs as root: a process of a user namespace of
# its own, with no capability, that owns the build as a developer owns their
# clone (and the files root owns, but none of the tests writes there).
ordinary_tests='^(lint_gate|install|e2e_no_database|test_report_reader|test_reliability_handout|test_station|test_station_loop|test_station_seat_root|test_station_display_root|test_station_service|test_station_service_root|station_setup)$'
if [ "$(id -u)" = 0 ]; then
    if unshare --user --map-user=1000 --map-group=1000 true 2>/dev/null; then
        echo "test: as an ordinary user once more: the tests that take another way for one"
        in_private_network unshare --user --map-user=1000 --map-group=1000 \
            env "${no_locale[@]}" ctest --test-dir "$root/build" --output-on-failure -j"$jobs" -R "$ordinary_tests"
        skip_reasons "$root/build"
    else
        echo "Skipped the run as an ordinary user of $ordinary_tests (needs user namespaces, which this machine refuses)"
    fi
fi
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
