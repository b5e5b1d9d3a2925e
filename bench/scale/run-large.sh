#!/bin/sh
# A large log, generated when missing, and in one run, one line per figure:
# `wc -l`, the history's load and bytes, the report's load, its summary on
# each thread count of a sweep (beside `wc -l` and the one-thread wall), each
# report mode, the exporter's first metrics and its memory while following,
# and the viewer's start when its benchmark is built. Usage:
#   bench/scale/run-large.sh [OPTIONS] BUILD_DIR [LOG]
# Options:
#   --ten-years       ten years of a 6,000-client server (about 11 GB) instead
#                     of the default two years of 3,000 clients (about 1.1 GB)
#   --clients N --days D --seed S --end WHEN   another size (simulator options)
#   --threads "1 2 N" the summary's thread counts (default: 1, 2 and one per core)
#   --rotated         also the summary on the same log as a rotated set of
#                     monthly files, all but the newest gzipped (made once,
#                     beside the log, from it)
#   --reread          the viewer also reads a copy of the log as if rewritten
#                     (the copy is made beside the log and removed after)
#   --summary-only    skip the other report modes and the follow figure
# LOG defaults to BrennmoorServer/BrennmoorServer.log under
# /tmp/quillrun-large (or /tmp/quillrun-decade for --ten-years) and is never in
# the source tree; a copy of it is made for the follow figure.
set -eu
usage='usage: run-large.sh [--ten-years] [--clients N --days D --seed S --end WHEN] [--threads LIST] [--rotated] [--reread] [--summary-only] BUILD_DIR [LOG]'
clients=3000 days=730 seed=7 end=2026-12-12T00:00:00 home=/tmp/quillrun-large
threadlist="" rotated=0 reread=0 summaryonly=0
while [ $# -gt 0 ]; do
    case $1 in
    --ten-years) clients=6000 days=3650 seed=11 end=2026-12-01T00:00:00 home=/tmp/quillrun-decade ;;
    --clients) clients=$2; shift ;;
    --days) days=$2; shift ;;
    --seed) seed=$2; shift ;;
    --end) end=$2; shift ;;
    --threads) threadlist=$2; shift ;;
    --rotated) rotated=1 ;;
    --reread) reread=1 ;;
    --summary-only) summaryonly=1 ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) break ;;
    esac
    shift
done
build=${1:?$usage}
log=${2:-$home/BrennmoorServer/BrennmoorServer.log}
export TZ=America/New_York
simlog=$build/tools/simlog/quillrun-simlog
report=$build/tools/report/quillrun-report
exporter=$build/tools/exporter/quillrun-exporter
scale=$build/bench/scale/bench_model_scale
viewer=$build/bench/dashboard/bench_viewer_load
work=$(dirname "$log")
[ -n "$threadlist" ] || threadlist=$(printf '%s\n' 1 2 "$(nproc)" | sort -un | tr '\n' ' ')

if [ ! -f "$log" ]; then
    mkdir -p "$work"
    "$simlog" --clients "$clients" --days "$days" --seed "$seed" --end "$end" --out "$log"
fi

# The log cut into its calendar months as logrotate leaves a monthly rotation:
# the newest month as NAME, the one before as NAME.1.gz, and so on. Lines
# without a readable date stay with the month before them.
rotatedset=$work/rotated
if [ "$rotated" -eq 1 ] && [ ! -f "$rotatedset/done" ]; then
    rm -rf "$rotatedset"
    mkdir -p "$rotatedset"
    name=$(basename "$log")
    awk -v dir="$rotatedset" '
        match($0, /^[0-9]+\/[0-9]+\/[0-9][0-9][0-9][0-9]/) {
            split(substr($0, 1, RLENGTH), d, "/")
            key = sprintf("%04d-%02d", d[3], d[1])
            if (key != current) {
                if (current != "") close(dir "/" current)
                current = key
                print key >> (dir "/months")
            }
        }
        { print >> (dir "/" (current == "" ? "0000-00" : current)) }
    ' "$log"
    # The same month may come back after a late line: keep each once, in order.
    awk '!seen[$0]++' "$rotatedset/months" > "$rotatedset/order"
    count=$(wc -l < "$rotatedset/order")
    index=$((count - 1))
    while read -r month; do
        if [ "$index" -eq 0 ]; then
            mv "$rotatedset/$month" "$rotatedset/$name"
        else
            mv "$rotatedset/$month" "$rotatedset/$name.$index"
        fi
        index=$((index - 1))
    done < "$rotatedset/order"
    find "$rotatedset" -name "$name.*" ! -name '*.gz' -print0 | xargs -0 -P "$(nproc)" -n 4 gzip
    rm -f "$rotatedset/months" "$rotatedset/order"
    touch "$rotatedset/done"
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
# The history alone, on each thread count (its pieces read on that many
# threads whatever the log's size).
for threads in $threadlist; do
    load=$(measure "$scale" storage "$log" "$threads")
    [ "$threads" -eq 1 ] && loadwall=$(value "$load" wall_ms)
    show "history load --threads $threads" "$load"
    printf '%-34s CPU %.1f x wc -l, wall %.2f x --threads 1, peak RSS %.3f x the file\n' "" \
        "$(echo "$(value "$load" cpu_ms) / $wccpu" | bc -l)" \
        "$(echo "$(value "$load" wall_ms) / $loadwall" | bc -l)" \
        "$(echo "$(value "$load" peak_rss_kb) * 1024 / $size" | bc -l)"
done

# The report's own load: a range of one second at the end of the log.
last=$(date -d "$(printf '%s' "$end" | tr T ' ') 1 hour ago" +%Y-%m-%dT%H:%M)
tiny=$(measure "$report" --series --from "$last" --to "$last:01" "$log")
show "report load (one-second range)" "$tiny"
printf '%-34s CPU %.1f x wc -l, peak RSS %.2f x the file\n' "" \
    "$(echo "$(value "$tiny" cpu_ms) / $wccpu" | bc -l)" \
    "$(echo "$(value "$tiny" peak_rss_kb) * 1024 / $size" | bc -l)"
# The summary read on 1, 2 and all cores (the default): the parallel read
# against the one-thread one, each beside wc -l.
for threads in $threadlist; do
    summary=$(measure "$report" --threads "$threads" "$log")
    [ "$threads" -eq 1 ] && onewall=$(value "$summary" wall_ms)
    show "report summary --threads $threads" "$summary"
    printf '%-34s CPU %.1f x wc -l, wall %.2f x --threads 1, peak RSS %.3f x the file\n' "" \
        "$(echo "$(value "$summary" cpu_ms) / $wccpu" | bc -l)" \
        "$(echo "$(value "$summary" wall_ms) / $onewall" | bc -l)" \
        "$(echo "$(value "$summary" peak_rss_kb) * 1024 / $size" | bc -l)"
done
# The rotated set: the same lines, their files' order found by the report.
if [ "$rotated" -eq 1 ]; then
    # Oldest first, as the report would order them itself.
    name=$(basename "$log")
    count=$(find "$rotatedset" -name "$name*" | wc -l)
    set --
    index=$((count - 1))
    while [ "$index" -gt 0 ]; do
        set -- "$@" "$rotatedset/$name.$index.gz"
        index=$((index - 1))
    done
    set -- "$@" "$rotatedset/$name"
    setbytes=$(du -cb "$@" | tail -1 | cut -f1)
    printf 'rotated set: %s files, %.1f MB on disk\n' "$#" "$(echo "$setbytes / 1000000" | bc -l)"
    for threads in $threadlist; do
        summary=$(measure "$report" --threads "$threads" "$@")
        [ "$threads" -eq 1 ] && setwall=$(value "$summary" wall_ms)
        show "rotated set summary --threads $threads" "$summary"
        printf '%-34s CPU %.1f x wc -l, wall %.2f x --threads 1, peak RSS %.3f x the log\n' "" \
            "$(echo "$(value "$summary" cpu_ms) / $wccpu" | bc -l)" \
            "$(echo "$(value "$summary" wall_ms) / $setwall" | bc -l)" \
            "$(echo "$(value "$summary" peak_rss_kb) * 1024 / $size" | bc -l)"
    done
fi

[ "$summaryonly" -eq 1 ] || for mode in "" --snapshots "--peaks hour" "--peaks day" "--peaks week" "--peaks month" \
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
if [ "$summaryonly" -eq 0 ]; then
    cp "$log" "$work/follow.log"
    follow=$("$scale" followlatest "$work/follow.log")
    rm -f "$work/follow.log"
    printf '%-34s %s lines in %s ms; RSS after the first read %s kB, after each quarter %s kB\n' \
        "exporter's model following" "$(value "$follow" follow_lines)" \
        "$(value "$follow" follow_ms)" "$(value "$follow" rss_after_load_kb)" \
        "$(value "$follow" rss_quarters_kb)"
fi

if [ -x "$viewer" ]; then
    printf 'viewer (bench_viewer_load):\n'
    if [ "$reread" -eq 1 ]; then
        cp "$log" "$work/reread.log"
        QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$viewer" "$log" "$work/reread.log" |
            sed 's/^/    /'
        rm -f "$work/reread.log"
    else
        QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$viewer" "$log" | sed 's/^/    /'
    fi
else
    printf 'viewer: %s not built\n' "$viewer"
fi
