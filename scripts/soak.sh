#!/usr/bin/env bash
# Soak run, by hand: quillrun-simlog appends to a log in real time at about a
# hundred events a second while a model follows it with a refresh every 2 s,
# as the dashboard does. Reports memory at the start and the end and whether
# the followed model equals a fresh load of the log at the end.
# Usage: scripts/soak.sh [SECONDS (default 3600)] [build dir (default build-soak)]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-3600}
build=${2:-build-soak}

scripts/install-deps.sh
scripts/build.sh "$build" -DQUILLRUN_BUILD_BENCH=OFF >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$work/server.log"

# 300 clients at 4000 times real time: an hour passes about half a year of
# office hours, nights and weekends, on average near a hundred events a second
# (several hundred in office hours). Three weeks of history first, so the model
# starts from a real size. The driver starts the writer and stops it before
# the last comparison.
echo "soak for ${seconds}s on $log"
"$build/tests/hardening/quillrun-soak" "$log" "$seconds" 2000 \
    "$build/tools/simlog/quillrun-simlog" --clients 300 --days 21 --seed 8 --speed 4000 \
    --follow --out "$log"
