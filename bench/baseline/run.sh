#!/usr/bin/env bash
# Baseline of log ingestion, run by hand (not in CI). Generates logs of 300
# clients over 30, 90 and 365 days, then on each times `wc -l`, the model's
# load, and one refresh after a one-line append, with the peak RSS.
#
# Usage: bench/baseline/run.sh [build-dir]      (default: build-baseline)
#   QUILLRUN_BASELINE_DAYS="30 90"  choose the spans
# A span whose expected memory does not fit in MemAvailable (less a reserve
# for the rest of the machine) is skipped; each run is capped with ulimit -v.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$repo/build-baseline}

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLRUN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel 2 --target quillrun-simlog quillrun-bench-baseline >/dev/null
simlog=$build/tools/simlog/quillrun-simlog
bench=$build/bench/baseline/quillrun-bench-baseline

export TZ=UTC
work=$(mktemp -d /tmp/quillrun-baseline.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The model's constructor looks for ./BrennmoorServer/BrennmoorServer.log: there is none here.
cd "$work"

now() { date +%s.%N; }
calc() { awk "BEGIN { print $* }"; }
reserve_kb=$((3 * 1024 * 1024))
# Measured on the 30- and 90-day logs: about 36 MB of peak RSS per day of 300 clients.
per_day_kb=$((40 * 1024))

printf '| days | lines | MB | simlog s | wc -l s | load s | load / wc -l | refresh s | peak RSS after load MB | peak RSS after refresh MB | snapshots |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|\n'
for days in ${QUILLRUN_BASELINE_DAYS:-30 90 365}; do
    log=$work/days$days.log
    t0=$(now)
    "$simlog" --clients 300 --days "$days" --seed 1 --end 2024-06-28T18:00 --out "$log"
    gen=$(calc "$(now) - $t0")
    lines=$(wc -l <"$log")
    bytes=$(stat -c %s "$log")

    # Best of three, the file already in the page cache from writing it.
    wc_best=
    for _ in 1 2 3; do
        t0=$(now)
        wc -l "$log" >/dev/null
        t=$(calc "$(now) - $t0")
        if [[ -z $wc_best ]] || (($(calc "($t < $wc_best)"))); then wc_best=$t; fi
    done

    available_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
    need_kb=$((days * per_day_kb))
    if ((need_kb + reserve_kb > available_kb)); then
        echo "| $days | $lines | $((bytes / 1000000)) | $(printf %.2f "$gen") | $(printf %.3f "$wc_best") | skipped: needs ~$((need_kb / 1024)) MB, $((available_kb / 1024)) MB available | | | | | |"
        continue
    fi
    limit_kb=$((available_kb - reserve_kb))
    if ! result=$( (ulimit -v "$limit_kb" && "$bench" "$log") | grep '^baseline:'); then
        echo "| $days | $lines | $((bytes / 1000000)) | $(printf %.2f "$gen") | $(printf %.3f "$wc_best") | failed under ulimit -v $((limit_kb / 1024)) MB | | | | | |"
        continue
    fi
    field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$result"; }
    load=$(field load_s)
    printf '| %s | %s | %s | %.2f | %.3f | %s | %.0f | %s | %s | %s | %s |\n' \
        "$days" "$lines" "$((bytes / 1000000))" "$gen" "$wc_best" "$load" \
        "$(calc "$load / $wc_best")" "$(field refresh_s)" \
        "$(($(field rss_load_kb) / 1024))" "$(($(field rss_refresh_kb) / 1024))" "$(field snapshots)"
done
