#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them: the built tavlo-server in
# prepared working directories with real loopback clients, a real main
# window hosted in-process where a figure cannot be seen from outside, and
# the built station (its service and windows process, with logind played by
# a stand-in) with the benchmark playing its server. Prints
# one table, every figure beside its reference measured in the same run.
#   bash scripts/bench.sh                        (about 5 minutes)
#   TAVLO_BENCH_QUICK=1 bash scripts/bench.sh    (short phases, a quick check)
#   TAVLO_BENCH_STARTS=40 bash scripts/bench.sh  (start-up alone: the server and
#       the two reference windows started in turns, 40 rounds, their times to
#       the mapped and to the painted window and the ratios, round by round;
#       TAVLO_BENCH_OTHER_SERVERS="PATH..." adds other builds of the server)
# Runs on an Xvfb of its own when DISPLAY is unset, and in a network namespace
# of its own when the machine allows it, so that port 7000 is private to the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
rows=$build/bench-rows.md
. "$root/scripts/shell-lib.sh"

# The stages after the first run inside the namespace and the display.
case "${1:-}" in
__display)
    if [ -z "${DISPLAY:-}" ]; then
        start_own_display 1280x1024x24 || { echo "bench: no free X display number" >&2; exit 1; }
        trap stop_own_display EXIT
        # Keys may be typed into this display: it is the run's own.
        export TAVLO_BENCH_TYPE=1
        bash "$0" __run
        exit
    fi
    exec bash "$0" __run
    ;;
__run)
    if [ -n "${TAVLO_BENCH_STARTS:-}" ]; then
        # shellcheck disable=SC2086 # the other servers' paths, one word each
        exec "$build/bench/tavlo-bench-ext" --starts "$TAVLO_BENCH_STARTS" "$build/tavlo-server" \
            "$build/bench/tavlo-bench-refwindow" "$build/work-ext" ${TAVLO_BENCH_OTHER_SERVERS:-}
    fi
    status=0
    export TAVLO_BENCH_SHARED=$build/bench-shared.txt
    rm -f "$TAVLO_BENCH_SHARED"
    echo "Benchmarks of the real server (tavlo-server, loopback clients, X display):" >&2
    "$build/bench/tavlo-bench-ext" "$build/tavlo-server" "$build/bench/tavlo-bench-refwindow" \
        "$build/work-ext" >>"$rows" || status=1
    echo "In-process benchmarks (a MirolFrame in its own main loop):" >&2
    (cd "$build/work-inproc" && "$build/bench/tavlo-bench-inproc") >>"$rows" || status=1
    echo "Benchmarks of the built station (this program as its server, X display):" >&2
    "$build/bench/tavlo-bench-station" "$build/station/tavlo-stationd" "$build/station/tavlo-station-windows" \
        "$build/bench/tavlo-bench-refwindow" >>"$rows" || status=1
    echo "Benchmarks of the report window (tavlo-report --window, a million-row log):" >&2
    "$build/bench/tavlo-bench-report" "$build/tools/tavlo-report" "$build/work-report" \
        >>"$rows" || status=1
    exit $status
    ;;
esac

started=$(date +%s)
bash "$root/scripts/deps.sh" bench

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVLO_BENCH=ON -DTAVLO_TESTS=OFF \
    >/dev/null
cmake --build "$build" -j"$(nproc)" --target tavlo-server tavlo-stationd tavlo-station-windows tavlo-report \
    tavlo-bench-ext tavlo-bench-inproc tavlo-bench-station tavlo-bench-report tavlo-bench-refwindow
built=$(date +%s)

for dir in work-ext work-inproc work-report; do
    rm -rf "${build:?}/$dir"
    bash "$root/scripts/prepare-workdir.sh" "$build/$dir" >/dev/null
done
: >"$rows"

# A private port 7000 when a network namespace can be had (as root, and with
# a display that does not need the machine's network); otherwise wait until
# no other run holds the port.
status=0
private_network_prefix
if [ ${#private_network[@]} != 0 ] && { [ -z "${DISPLAY:-}" ] || [[ ${DISPLAY} == :* ]]; }; then
    in_private_network bash "$0" __display || status=$?
else
    for _ in $(seq 120); do
        (exec 3<>/dev/tcp/127.0.0.1/7000) 2>/dev/null || break
        echo "Port 7000 is taken by another run; waiting..." >&2
        sleep 5
    done
    bash "$0" __display || status=$?
fi
finished=$(date +%s)
[ -n "${TAVLO_BENCH_STARTS:-}" ] && exit $status

mode=full
[ -n "${TAVLO_BENCH_QUICK:-}" ] && [ "${TAVLO_BENCH_QUICK}" != 0 ] && mode="quick (TAVLO_BENCH_QUICK)"
echo
echo "Tavlo benchmarks, $mode run, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -r)"
echo
echo "| Benchmark | Figure | Tavlo | Reference | Reference figure |"
echo "|---|---|---|---|---|"
# By benchmark number; each program's rows keep their order.
sort -s -t'|' -k2.2,2.2 "$rows"
cat <<'NOTES'

In-process: a real MirolFrame hosted by the benchmark program in the toolkit's
main loop, with real loopback clients and database file; "posted ticks" are
sent to it directly. Benchmark 6 runs the built station (tavlo-stationd and
its tavlo-station-windows, logind played by a stand-in on a bus of its own),
with the benchmark listening on port 7000 as its server; everything else
runs the built tavlo-server.
Start-up is measured beside two references, the programs taking turns: the
reference window (a frame, the same list, a status bar) and the same program
built with the server's whole layout (tavlo-bench-refwindow --layout: the two
framed groups and the five buttons too), which is what the server's window
costs the toolkit by itself.
RSS of the first GTK program on a display (an Xvfb started for that start
alone) includes the GL libraries that GTK maps to probe OpenGL (on Xvfb,
Mesa's software renderer: about 55 MiB of shared files), for the reference
alike; GTK caches the answer on the display, so every later start, as on an
attendant's desktop, is the smaller figure. "anonymous" is the process's own
memory. The first start on a long log without an index on its machine column
makes that index, once.
NOTES
echo
echo "Build $((built - started)) s, benchmarks $((finished - built)) s."
if [ $status != 0 ]; then
    echo "Some benchmark checks failed (see the messages above)." >&2
fi
exit $status
