#!/usr/bin/env bash
# Builds the server in Release, prepares its working directory and starts it
# on the user's display.
#   bash scripts/run.sh [working-directory]     (default: ./run)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
workdir=${1:-$root/run}

# The window needs a desktop session; say so before minutes of building.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run: the server's window needs a desktop session (DISPLAY is not set): run this in a terminal of your desktop, or try it on a virtual display with  xvfb-run -a bash scripts/run.sh  (apt-get install xvfb)" >&2
    exit 1
fi

bash "$root/scripts/deps.sh" run

echo "run: building in $root/build-release (Release)"
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DTAVLO_TESTS=OFF >/dev/null
cmake --build "$root/build-release" -j"$(nproc)" --target tavlo-server tavlo-client tavlo-report

bash "$root/scripts/prepare-workdir.sh" "$workdir"

cd "$workdir"
echo "Starting tavlo-server in $workdir"
exec "$root/build-release/tavlo-server"
