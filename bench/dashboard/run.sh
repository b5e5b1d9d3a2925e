#!/usr/bin/env bash
# The views on a busy server's log, run by hand (not in CI). Generates logs of
# 300 clients and runs bench_dashboard in each log's folder: start-up to the
# first painted window, a refresh tick after a one-line append, updatePlots
# over the whole log, and hover moves that repaint.
#
# Usage: bench/dashboard/run.sh [build-dir]       (default: build-view)
#   QUILLRUN_VIEW_DAYS="30 365"   the spans (default: 365)
#   QUILLRUN_VIEW_END=2026-12-12T00:00
#       last moment of the logs (default: today at 00:00). The dashboard
#       follows the week that ends now, so the log has to end near now for
#       that week to hold data; the same end gives the same bytes.
# Each run is capped with ulimit -v at MemAvailable less 3 GB.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$repo/build-view}

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel 2 --target quillrun-simlog bench_dashboard >/dev/null
simlog=$build/tools/simlog/quillrun-simlog
bench=$build/bench/dashboard/bench_dashboard

export TZ=UTC QT_QPA_PLATFORM=offscreen
end=${QUILLRUN_VIEW_END:-$(date +%Y-%m-%d)T00:00}
reserve_kb=$((3 * 1024 * 1024))

for days in ${QUILLRUN_VIEW_DAYS:-365}; do
    dir=/tmp/quillrun-view-$days
    rm -rf "$dir"
    mkdir -p "$dir/BrennmoorServer"
    log=$dir/BrennmoorServer/BrennmoorServer.log
    "$simlog" --clients 300 --days "$days" --seed 1 --end "$end" --out "$log"
    echo "== $days days to $end: $(wc -l <"$log") lines, $(($(stat -c %s "$log") / 1000000)) MB"
    available_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
    (cd "$dir" && ulimit -v $((available_kb - reserve_kb)) && "$bench") ||
        echo "failed (exit $?)"
done
