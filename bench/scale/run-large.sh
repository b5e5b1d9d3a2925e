#!/bin/sh
# Two years of a 3,000-client server (about 1.1 GB and 20 million lines),
# generated when missing, and in one run: `wc -l`, the history's load and
# bytes, the report's load and each report mode, the exporter's first metrics
# and its memory while following, and the viewer's start when its benchmark
# is built. The summary is also read with --threads 1, 2 and one per core. One line per figure. Usage:
#   bench/scale/run-large.sh BUILD_DIR [LOG]
# LOG defaults to /tmp/quillrun-large/BrennmoorServer/BrennmoorServer.log and
# is never in the source tree; a copy of it is made for the follow figure.
set -eu
build=${1:?usage: run-large.sh BUILD_DIR [LOG]}
log=${2:-/tmp/quillrun-large/BrennmoorServer/BrennmoorServer.log}
export TZ=America/New_York
simlog=$build/tools/simlog/quillrun-simlog
report=$build/tools/report/quillrun-report
exporter=$build/tools/exporter/quillrun-exporter
scale=$build/bench/scale/bench_model_scale
viewer=$build/bench/dashboard/bench_viewer_load
work=$(dirname "$log")

if [ ! -f "$log" ]; then
    mkdir -p "$work"
    "$simlog" --clients 3000 --days 730 --seed 7 --end 2026-12-12T00:00:00 --out "$log"
fi

value() { printf '%s\n' "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
# The median of three runs of a command, by CPU time: its whole line.
measure() {
    for _ in 1 2 3; do "$scale" run "$@"; done | sort -t= -k5 -n | sed -n 2p
}
show() {
    printf '%-34s wall %6s ms  CPU %6s ms (user %6s, system %5s)  peak RSS %7.1f MB\n' "$1" \
        "$(value "$2" wall_ms)" "$(value "$2" cpu_ms)" "$(value "$2" user_ms)" \
        "$(value "$2" sys_ms)" "$(echo "$(value "$2" peak_rss_kb) / 1024" | bc -l)"
}

size=$(stat -c %s "$log")
printf 'log: %s, %.1f MB, %s lines\n' "$log" "$(echo "$size / 1000000" | bc -l)" "$(wc -l < "$log")"
wc=$("$scale" wc "$log")
wccpu=$(value "$wc" wc_cpu_ms)
printf '%-34s wall %6s ms  CPU %6s ms (best of six)\n' "wc -l" "$(value "$wc" wc_ms)" "$wccpu"

storage=$("$scale" storage "$log")
printf 'history: %s snapshots; bytes: snapshots %s, changes %s, tables %s, clients %s; peak RSS %s kB\n' \
    "$(value "$storage" snapshots)" "$(value "$storage" snapshot_bytes)" \
    "$(value "$storage" change_bytes)" "$(value "$storage" table_bytes)" \
    "$(value "$storage" client_bytes)" "$(value "$storage" peak_rss_kb)"
load=$(measure "$scale" storage "$log")
show "history load (model alone)" "$load"

# The report's own load: a range of one second at the end of the log.
tiny=$(measure "$report" --series --from 2026-12-11T23:00 --to 2026-12-11T23:00:01 "$log")
show "report load (one-second range)" "$tiny"
printf '%-34s CPU %.1f x wc -l, peak RSS %.2f x the file\n' "" \
    "$(echo "$(value "$tiny" cpu_ms) / $wccpu" | bc -l)" \
    "$(echo "$(value "$tiny" peak_rss_kb) * 1024 / $size" | bc -l)"
# The summary read on 1, 2 and all cores (the default): the parallel read
# against the one-thread one, each beside wc -l.
for threads in $(printf '%s\n' 1 2 "$(nproc)" | sort -un); do
    summary=$(measure "$report" --threads "$threads" "$log")
    [ "$threads" -eq 1 ] && onewall=$(value "$summary" wall_ms)
    show "report summary --threads $threads" "$summary"
    printf '%-34s CPU %.1f x wc -l, wall %.2f x --threads 1, peak RSS %.3f x the file\n' "" \
        "$(echo "$(value "$summary" cpu_ms) / $wccpu" | bc -l)" \
        "$(echo "$(value "$summary" wall_ms) / $onewall" | bc -l)" \
        "$(echo "$(value "$summary" peak_rss_kb) * 1024 / $size" | bc -l)"
done
for mode in "" --snapshots "--peaks hour" "--peaks day" "--peaks week" "--peaks month" \
    --clients --series; do
    # shellcheck disable=SC2086
    show "report ${mode:-summary}" "$("$scale" run "$report" $mode "$log")"
done

first=$(measure "$exporter" --textfile "$work/quillrun.prom" "$log")
show "exporter first metrics (--textfile)" "$first"
latest=$("$scale" latest "$log")
printf '%-34s %s ms, %s clients open, same as the whole history: %s\n' \
    "latest state in process" "$(value "$latest" latest_ms)" "$(value "$latest" clients)" \
    "$(value "$latest" same)"
cp "$log" "$work/follow.log"
follow=$("$scale" followlatest "$work/follow.log")
rm -f "$work/follow.log"
printf '%-34s %s lines in %s ms; RSS after the first read %s kB, after each quarter %s kB\n' \
    "exporter's model following" "$(value "$follow" follow_lines)" \
    "$(value "$follow" follow_ms)" "$(value "$follow" rss_after_load_kb)" \
    "$(value "$follow" rss_quarters_kb)"

if [ -x "$viewer" ]; then
    printf 'viewer (bench_viewer_load):\n'
    QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$viewer" "$log" | sed 's/^/    /'
else
    printf 'viewer: %s not built\n' "$viewer"
fi
