#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan) and runs
# each for SECONDS (default 5), starting from the seeds in corpus/. New
# inputs go to a temporary copy, so the seeds stay as they are. A crash or a
# failed check stops the run with a non-zero status; the input that caused
# it is kept in the build directory as TARGET-crash-*.
#   tests/fuzz/run.sh [SECONDS]        e.g. tests/fuzz/run.sh 600 for a long run
# TAVLO_FUZZ_BUILD chooses the build directory (default: build-fuzz).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-5}
build=${TAVLO_FUZZ_BUILD:-$root/build-fuzz}

echo "fuzz: building the targets with clang, AddressSanitizer and UBSan (log: $build/build.log)"
mkdir -p "$build"
if ! { CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
    cmake --build "$build" -j"$(nproc)"; } >"$build/build.log" 2>&1; then
    tail -30 "$build/build.log" >&2
    echo "fuzz: the build failed (whole log: $build/build.log)" >&2
    exit 1
fi
echo "fuzz: running each target for $seconds s"

status=0
for target in fuzz_client_list fuzz_minutes fuzz_client_bytes; do
    work=$(mktemp -d)
    cp "$here/corpus/$target"/* "$work"/
    log="$build/$target.log"
    if "$build/$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
        -artifact_prefix="$build/$target-" "$work" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "$target: ${runs:-?} inputs in ${seconds} s, no failure"
    else
        echo "$target: FAILED (log: $log)"
        grep -E '^(==[0-9]+==|SUMMARY|.*runtime error|artifact_prefix|Test unit written)' "$log" | head -20
        status=1
    fi
    rm -rf "$work"
done
exit $status
