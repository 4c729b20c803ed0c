#!/usr/bin/env bash
# Installs what the tests need, checks the formatting, builds, and runs the
# whole suite twice: a normal build and one with AddressSanitizer +
# UndefinedBehaviorSanitizer; builds the Debian packages and tries each on a
# fresh Debian 12; runs the fuzz targets for a few seconds.
#   bash scripts/test.sh [--quick]    (--quick: skip the sanitizer build)
# Every stage runs, whatever an earlier one did, unless it needs what an
# earlier one failed to make (no tests without a build); the run ends with a
# summary of the stages (result and time), each skipped test with its reason
# and what the run left behind, and fails if anything failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quick=0
[ "${1:-}" = --quick ] && quick=1
. "$root/scripts/shell-lib.sh"

jobs=$(nproc)
started=$SECONDS
stage_names=()
stage_results=()
stage_times=()
failed=0
# run_stage NAME COMMAND...: runs COMMAND with errexit in a subshell of its
# own, records whether it passed and how long it took; never stops the run.
run_stage() {
    local name=$1 from=$SECONDS rc
    shift
    echo "test: == $name"
    set +e
    (
        set -e
        "$@"
    )
    rc=$?
    set -e
    stage_names+=("$name")
    stage_times+=($((SECONDS - from)))
    if [ $rc = 0 ]; then
        stage_results+=(passed)
    elif [ $rc = 77 ]; then
        stage_results+=(skipped)
    else
        stage_results+=(FAILED)
        failed=$((failed + 1))
    fi
    return $rc
}
# not_run NAME WHY: a stage that cannot run because of an earlier failure.
not_run() {
    stage_names+=("$1")
    stage_times+=(0)
    stage_results+=("not run: $2")
    failed=$((failed + 1))
}
# skipped_stage NAME WHY: a stage this machine or user cannot run.
skipped_stage() {
    echo "test: == $1: skipped ($2)"
    stage_names+=("$1")
    stage_times+=(0)
    stage_results+=("skipped: $2")
}
# The skipped and the failed tests, gathered for the summary in files (a
# stage runs in a subshell of its own), removed at the end.
gathered=$(mktemp -d "${TMPDIR:-/tmp}/tavlo-test-summary-XXXXXX")
: >"$gathered/skips"
: >"$gathered/failures"
# CTest names a skipped test; why it was skipped is in its output, which
# CTest keeps in its log: one line each.
collect_skips() {
    awk -v run="$2" '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
        /^skipped: / { print "test: " name " skipped" run ": " substr($0, 10) }' \
        "$1/Testing/Temporary/LastTest.log" 2>/dev/null | tee -a "$gathered/skips"
}
collect_failures() {
    sed "s/^[0-9]*:\(.*\)/test: failed test: \1$2/" "$1/Testing/Temporary/LastTestsFailed.log" \
        2>/dev/null >>"$gathered/failures" || true
}

trap 'stop_own_display; rm -rf "$gathered"' EXIT

# What the tests leave behind is looked for at the end: new entries in the
# home (three levels down) and in /tmp, of this user or of nobody (the tests'
# ordinary user), since the packages were installed (which may add to root's
# home), apart from this run's own display and the X servers' common socket
# folder (/tmp/.X11-unix, which the first X server of a PC makes).
snapshot() {
    {
        find "$HOME" -mindepth 1 -maxdepth 3 -path "$root" -prune -o -print 2>/dev/null
        find /tmp -mindepth 1 -maxdepth 1 \( -user "$(id -u)" -o -user nobody \) \
            ! -name .X11-unix ! -name .ICE-unix 2>/dev/null
    } | sort
}
before_run=$(snapshot)
summary() {
    local i left
    echo
    echo "test: summary ($(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s in all)"
    for i in "${!stage_names[@]}"; do
        printf 'test:   %-46s %-8s %5d s\n' "${stage_names[i]}" "${stage_results[i]%%:*}" "${stage_times[i]}"
        case ${stage_results[i]} in *:*) echo "test:     (${stage_results[i]#*: })" ;; esac
    done
    cat "$gathered/failures" "$gathered/skips"
    left=$(comm -13 <(echo "$before_run") <(snapshot) | grep -v "^/tmp/\.X${DISPLAY#:}-lock$" || true)
    if [ -n "$left" ]; then
        echo "test: FAILED: the run left these behind:"
        sed 's/^/test:   /' <<<"$left"
        failed=$((failed + 1))
    fi
    if [ $failed = 0 ]; then
        echo "All tests passed."
    else
        echo "test: $failed $( [ $failed = 1 ] && echo stage || echo stages) failed (above)."
    fi
}

if ! run_stage "installing the packages (scripts/deps.sh test)" bash "$root/scripts/deps.sh" test; then
    summary
    exit 1
fi
before_run=$(snapshot)
run_stage "the formatting (scripts/check-format.sh)" bash "$root/scripts/check-format.sh" || true
# Without a display the tests get one of their own, for the whole run.
if [ -z "${DISPLAY:-}" ]; then
    start_own_display 1280x1024x24 || { echo "test: no free X display number" >&2; exit 1; }
fi

# The tests run without the caller's locale, as on a minimal Debian 12 with
# no LANG: each sets the locale of the output it reads, and one that leaned
# on the caller's would fail here, not on a newcomer's machine. (Each test
# also starts in a folder only its user may enter, with a home of the run's
# own: tests/CMakeLists.txt.)
no_locale=()
for name in $(compgen -e); do
    case $name in LANG | LANGUAGE | LC_*) no_locale+=(-u "$name") ;; esac
done
build() {
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
}
# run_tests DIR LABEL [WORDS...]: ctest in DIR, through WORDS (another
# user), with its skips and failures kept for the summary, LABEL after each.
run_tests() {
    local dir=$1 run=$2 rc=0
    shift 2
    rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
    "$@" env "${no_locale[@]}" ctest --test-dir "$dir" --output-on-failure -j"$jobs" \
        ${ctest_select[@]+"${ctest_select[@]}"} || rc=$?
    collect_skips "$dir" "$run"
    collect_failures "$dir" "$run"
    return $rc
}

# The benchmarks are built with it (not run), so they cannot stop compiling unseen.
ctest_select=()
if run_stage "build (Debug, with the benchmarks)" build "$root/build" -DCMAKE_BUILD_TYPE=Debug -DTAVLO_BENCH=ON; then
    run_stage "tests" run_tests "$root/build" "" || true
    # The tests that take another way for an ordinary user than for root run
    # once more as one, when the suite runs as root: a process of a user
    # namespace of its own, with no capability, as nobody (a user every
    # Debian has), who owns the build as a developer owns their clone (and
    # the files root owns, but none of the tests writes there).
    ordinary_tests='^(lint_gate|install|e2e_no_database|test_report_reader|test_reliability_handout|test_station|test_station_loop|test_station_seat_root|test_station_display_root|test_station_service|test_station_service_root|station_setup)$'
    nobody=$(id -u nobody 2>/dev/null || true)
    nogroup=$(id -g nobody 2>/dev/null || true)
    if [ "$(id -u)" != 0 ]; then
        skipped_stage "tests as an ordinary user" "the run is one already"
    elif [ -z "$nobody" ] || ! unshare --user --map-user="$nobody" --map-group="$nogroup" true 2>/dev/null; then
        skipped_stage "tests as an ordinary user" "needs user namespaces and the user nobody"
    else
        ctest_select=(-R "$ordinary_tests")
        run_stage "tests as an ordinary user" run_tests "$root/build" " as an ordinary user" in_private_network \
            unshare --user --map-user="$nobody" --map-group="$nogroup" || true
        ctest_select=()
    fi
else
    not_run "tests" "the build failed"
    not_run "tests as an ordinary user" "the build failed"
fi

# The Debian packages (Release, build-package/), then each installed on a
# minimal Debian 12 of its own as a new user would; that check needs root
# (debootstrap, chroot).
if run_stage "the Debian packages (scripts/package.sh)" bash "$root/scripts/package.sh"; then
    for deb in "$root"/build-package/tavlo-server_*.deb "$root"/build-package/tavlo-station_*.deb; do
        name=$(basename "$deb")
        if [ "$(id -u)" = 0 ]; then
            run_stage "${name%%_*} on a fresh Debian 12" bash "$root/scripts/package-check.sh" "$deb" || true
        else
            skipped_stage "${name%%_*} on a fresh Debian 12" "needs root: debootstrap, chroot, mounts"
        fi
    done
else
    not_run "tavlo-server on a fresh Debian 12" "no package"
    not_run "tavlo-station on a fresh Debian 12" "no package"
fi

if [ $quick = 0 ]; then
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    if run_stage "build (AddressSanitizer + UBSan)" build "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DTAVLO_SANITIZE=ON; then
        run_stage "tests (AddressSanitizer + UBSan)" run_tests "$root/build-asan" " (sanitizer build)" || true
    else
        not_run "tests (AddressSanitizer + UBSan)" "the build failed"
    fi
else
    skipped_stage "tests (AddressSanitizer + UBSan)" "--quick"
fi
# The fuzz targets, a few seconds each (a longer run: tests/fuzz/run.sh 600).
run_stage "fuzzing (tests/fuzz/run.sh)" bash "$root/tests/fuzz/run.sh" || true
summary
[ $failed = 0 ]
