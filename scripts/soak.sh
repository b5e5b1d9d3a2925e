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
trap 'kill "$writer" 2>/dev/null || true; wait "$writer" 2>/dev/null || true; rm -rf "$work"' EXIT
log="$work/server.log"

# 300 clients at 4000 times real time: an hour passes about half a year of
# office hours, nights and weekends, on average near a hundred events a second
# (several hundred in office hours). Three weeks of history first, so the model
# starts from a real size.
"$build/tools/simlog/quillrun-simlog" --clients 300 --days 21 --seed 8 --speed 4000 \
    --follow --out "$log" &
writer=$!
while [[ ! -s "$log" ]]; do sleep 0.2; done
sleep 2

lines_before=$(wc -l <"$log")
echo "soak for ${seconds}s on $log ($lines_before lines so far)"
status=0
"$build/tests/hardening/quillrun-soak" "$log" "$seconds" 2000 || status=$?
lines_after=$(wc -l <"$log")
echo "the writer added $((lines_after - lines_before)) lines, $(((lines_after - lines_before) / seconds)) a second"
exit "$status"
