#!/bin/sh
# Loads, follows and queries 30, 90 and 365 days of a 300-client server with
# the stored model and with the plain reference model; prints one table row
# per log and model. Usage: bench/scale/run-scale.sh BUILD_DIR [WORK_DIR]
# The reference model needs about 13 GB for the year; set SCALE_REFERENCE_365=1
# to measure it anyway.
set -eu
build=${1:?usage: run-scale.sh BUILD_DIR [WORK_DIR]}
work=${2:-/tmp/quillrun-scale}
simlog=$build/tools/simlog/quillrun-simlog
bench=$build/bench/scale/bench_model_scale
export TZ=America/New_York
mkdir -p "$work"

value() { printf '%s\n' "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }

printf '| Log | model | size | lines | wc -l (wall / CPU) | load (wall / CPU) | ratio (wall / CPU) | peak RSS | RSS/size | series | usersAt | latestUsers | refresh, unchanged | content reads, unchanged | refresh, +1 line (mean / worst) |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n'
for days in 30 90 365; do
    log=$work/log-$days.log
    [ -f "$log" ] || "$simlog" --clients 300 --days "$days" --seed 7 \
        --end 2026-06-30T18:00:00 --out "$log"
    size=$(stat -c %s "$log")
    lines=$(wc -l < "$log")
    wcout=$("$bench" wc "$log")
    wc=$(value "$wcout" wc_ms)
    wccpu=$(value "$wcout" wc_cpu_ms)
    for model in fast reference; do
        if [ "$model" = reference ] && [ "$days" = 365 ] && [ "${SCALE_REFERENCE_365:-0}" != 1 ]; then
            continue
        fi
        if [ "$model" = reference ]; then
            # The figures mean little unless both models agree on this log.
            "$bench" compare "$log" | grep '=' | sed "s/^/log-$days: /" >&2
        fi
        # Load in fresh processes; the median of five (one for the reference
        # model, which takes seconds) evens out the noise of a shared machine.
        runs=5
        [ "$model" = reference ] && runs=1
        load=$(for run in $(seq $runs); do "$bench" load "$model" "$log" | grep '='; done |
            sort -t= -k2 -n | sed -n "$(( (runs + 1) / 2 ))p")
        cp "$log" "$work/follow.log"
        follow=$("$bench" follow "$model" "$work/follow.log" | grep '=')
        rm -f "$work/follow.log"
        loadms=$(value "$load" load_ms)
        loadcpu=$(value "$load" load_cpu_ms)
        rss=$(value "$load" peak_rss_kb)
        printf '| %s days | %s | %.1f MB | %s | %s / %s ms | %s / %s ms | %.1f× / %.1f× | %.1f MB | %.2f | %s ms | %s µs | %s µs | %s µs | %s | %s / %s ms |\n' \
            "$days" "$model" "$(echo "$size / 1000000" | bc -l)" "$lines" "$wc" "$wccpu" \
            "$loadms" "$loadcpu" "$(echo "$loadms / $wc" | bc -l)" \
            "$(echo "$loadcpu / $wccpu" | bc -l)" "$(echo "$rss / 1000" | bc -l)" \
            "$(echo "$rss * 1024 / $size" | bc -l)" "$(value "$follow" series_ms)" \
            "$(value "$follow" users_at_us)" "$(value "$follow" latest_us)" \
            "$(value "$follow" refresh_unchanged_us)" "$(value "$follow" unchanged_reads)" \
            "$(value "$follow" refresh_append_ms)" \
            "$(value "$follow" refresh_append_worst_ms)"
    done
done
