#!/bin/sh
# Times quillrun-report's modes on a year of a 300-client server, in one run
# and in turn, so that a machine shared with other work slows them alike:
# `wc -l`, an awk script that tracks the counts line by line, the load alone
# (a series of an empty range: load, then nothing to write), the summary,
# --peaks day, --clients and --series, --peaks day with --seats 120, and the
# summary of the same log split in three files (three) and with the first of
# them compressed (gz), to set beside the summary of the whole, and the seat
# planning modes: --utilization --seats 120, --percentiles, --heatmap day and
# --html - --seats 120 (the page's size is printed too), and the summary and
# --peaks day --seats 120 restricted to working hours (--hours 08:00-18:00
# --days mon-fri), to set beside the whole summary and --peaks. Prints the
# median wall time of each,
# its ratio to the load alone, and its peak RSS against the file's size.
# Output goes to /dev/null. Usage: bench/report/run.sh BUILD_DIR [WORK_DIR] [ROUNDS]
set -eu
build=${1:?usage: run.sh BUILD_DIR [WORK_DIR] [ROUNDS]}
work=${2:-/tmp/quillrun-report-bench}
rounds=${3:-7}
report=$build/tools/report/quillrun-report
simlog=$build/tools/simlog/quillrun-simlog
export TZ=America/New_York
mkdir -p "$work"
log=$work/log-365.log
[ -f "$log" ] || "$simlog" --clients 300 --days 365 --seed 7 --end 2026-06-30T18:00:00 --out "$log"
size=$(stat -c %s "$log")
# The log as a rotated set: three pieces cut at line ends, oldest first.
if [ ! -f "$work/part-3" ]; then
    split -n l/3 -d -a 1 "$log" "$work/part-"
    mv "$work/part-2" "$work/part-3"
    mv "$work/part-1" "$work/part-2"
    mv "$work/part-0" "$work/part-1"
    gzip -c "$work/part-1" > "$work/part-1.gz"
fi

# The script an administrator would write for the peak: counts per client,
# a total, the highest total; a server start clears them.
cat > "$work/peak.awk" <<'AWK'
{ gsub(/[ \t\r]/, "", $4) }
($3 == "Client logon " || $3 == " Client logon") && $4 != "0.0.0.0" { c[$4]++; n++; if (n > p) p = n }
$3 == "Client logoff/disconnect " && c[$4] > 0 { c[$4]--; n-- }
$3 == "Start Brennmoor server " { for (k in c) delete c[k]; n = 0 }
END { print p }
AWK

names="wc awk load summary peaks clients series seats three gz utilization percentiles heatmap html hours hourpeaks"
command_of() {
    case $1 in
    wc) echo "wc -l $log" ;;
    awk) echo "awk -F, -f $work/peak.awk $log" ;;
    load) echo "$report --series --csv --from 2100-01-01 $log" ;;
    summary) echo "$report $log" ;;
    peaks) echo "$report --peaks day $log" ;;
    clients) echo "$report --clients $log" ;;
    series) echo "$report --series --csv $log" ;;
    seats) echo "$report --seats 120 --peaks day $log" ;;
    three) echo "$report $work/part-1 $work/part-2 $work/part-3" ;;
    gz) echo "$report $work/part-1.gz $work/part-2 $work/part-3" ;;
    utilization) echo "$report --utilization --seats 120 $log" ;;
    percentiles) echo "$report --percentiles $log" ;;
    heatmap) echo "$report --heatmap day $log" ;;
    html) echo "$report --html - --seats 120 $log" ;;
    hours) echo "$report --hours 08:00-18:00 --days mon-fri $log" ;;
    hourpeaks) echo "$report --hours 08:00-18:00 --days mon-fri --peaks day --seats 120 $log" ;;
    esac
}

rm -f "$work"/times-*
for round in $(seq "$rounds"); do
    for name in $names; do
        start=$(date +%s%N)
        # shellcheck disable=SC2046
        /usr/bin/time -f %M -o "$work/rss" $(command_of "$name") > /dev/null
        end=$(date +%s%N)
        echo "$(( (end - start) / 1000 )) $(cat "$work/rss")" >> "$work/times-$name"
    done
done

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
peak() { awk '$2 > m { m = $2 } END { print m }' "$1"; }

load=$(median "$work/times-load")
printf 'log: %s, %s bytes, %s lines; %s rounds; load average %s\n' "$log" "$size" \
    "$(wc -l < "$log")" "$rounds" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '| command | median wall | / load alone | peak RSS | RSS / file size |\n'
printf '|---|---:|---:|---:|---:|\n'
for name in $names; do
    t=$(median "$work/times-$name")
    r=$(peak "$work/times-$name")
    printf '| %s | %.1f ms | %.2f× | %.1f MB | %.2f |\n' "$name" "$(echo "$t / 1000" | bc -l)" \
        "$(echo "$t / $load" | bc -l)" "$(echo "$r / 1000" | bc -l)" \
        "$(echo "$r * 1024 / $size" | bc -l)"
done
printf 'peak by awk: %s; peak by the summary: %s\n' "$(awk -F, -f "$work/peak.awk" "$log")" \
    "$("$report" "$log" | sed -n 's/^Peak active users: \([0-9]*\).*/\1/p')"
printf 'page of --html --seats 120: %s bytes\n' "$("$report" --html - --seats 120 "$log" | wc -c)"
