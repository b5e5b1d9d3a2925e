#!/usr/bin/env bash
# Soak run of quillrun-exporter, by hand: quillrun-simlog appends to a log at
# about a hundred events a second while the exporter follows it and is scraped
# once a second. Every scrape must answer 200 with quillrun_log_up 1; the
# exporter's resident memory is sampled each minute beside the number of
# snapshots, and at the end, with the writer stopped, the last scrape must
# equal what a fresh start on the same log writes.
# Usage: scripts/soak-exporter.sh [SECONDS (default 3600)] [build dir (default build)]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-3600}
build=${2:-build}

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Copies, so that rebuilding the tree during a long run does not swap the
# binaries under it.
cp "$build/tools/exporter/quillrun-exporter" "$build/tools/simlog/quillrun-simlog" "$work/"
log=$work/server.log

# Three weeks of history first, then 300 clients at 4000 times real time (as
# scripts/soak.sh): on average near a hundred events a second.
"$work/quillrun-simlog" --clients 300 --days 21 --seed 8 --speed 4000 --follow --out "$log" &
pids+=($!)
while [[ ! -s $log ]]; do sleep 0.1; done

"$work/quillrun-exporter" --listen 127.0.0.1:0 --seats 400 "$log" 2>"$work/exporter.err" &
exporter=$!
pids+=("$exporter")
port=
for _ in $(seq 100); do
    port=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\)/metrics.*|\1|p' "$work/exporter.err")
    [[ -n $port ]] && break
    sleep 0.1
done
[[ -n $port ]] || { echo "exporter did not start" >&2; cat "$work/exporter.err" >&2; exit 1; }

# One scrape over bash's own TCP redirection (no client to install); HTTP/1.0,
# so the server closes the connection after the answer. Prints the body.
scrape() {
    local response
    exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
    printf 'GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
    response=$(timeout 10 cat <&3) || { exec 3<&-; return 1; }
    exec 3<&-
    [[ $response == "HTTP/1.1 200 OK"* ]] || return 1
    printf '%s\n' "${response#*$'\r\n\r\n'}"
}
value() { sed -n "s/^$1 //p"; }
rss() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$exporter/status"; }

echo "soak for ${seconds}s: exporter on port $port, log $log"
echo "minute,rss_kb,snapshots,seats_in_use,slowest_scrape_ms" >"$work/samples.csv"
scrapes=0
failed=0
slowest=0
minuteSlowest=0
start=$(date +%s)
next=$start
while (($(date +%s) - start < seconds)); do
    before=$(date +%s%N)
    if body=$(scrape) && [[ $(value quillrun_log_up <<<"$body") == 1 ]]; then
        :
    else
        failed=$((failed + 1))
        echo "failed scrape at $(date -u +%T)" >&2
    fi
    took=$((($(date +%s%N) - before) / 1000000))
    scrapes=$((scrapes + 1))
    ((took > slowest)) && slowest=$took
    ((took > minuteSlowest)) && minuteSlowest=$took
    if ((scrapes % 60 == 1)); then
        snapshots=$(value quillrun_log_snapshots <<<"$body")
        inUse=$(value quillrun_seats_in_use <<<"$body")
        echo "$((scrapes / 60)),$(rss),$snapshots,$inUse,$minuteSlowest" | tee -a "$work/samples.csv"
        minuteSlowest=0
    fi
    next=$((next + 1))
    sleep "$(awk -v n="$next" -v now="$(date +%s.%N)" 'BEGIN { d = n - now; print (d > 0 ? d : 0) }')"
done

# Stop the writer, let the next scrape refresh, and compare with a fresh start.
kill "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
sleep 1.5
final=$(scrape) || { echo "final scrape failed" >&2; exit 1; }
"$work/quillrun-exporter" --seats 400 --textfile "$work/fresh.prom" "$log"
equal=no
[[ $final == "$(cat "$work/fresh.prom")" ]] && equal=yes

cp "$work/samples.csv" "${SOAK_SAMPLES:-/tmp/quillrun-exporter-soak.csv}"
echo "scrapes: $scrapes, failed: $failed, slowest: ${slowest} ms"
echo "resident memory (kB) and snapshots, first and last minute:"
sed -n '2p;$p' "$work/samples.csv"
echo "final rss_kb $(rss), snapshots $(value quillrun_log_snapshots <<<"$final")"
echo "equal to a fresh start: $equal"
[[ $failed == 0 && $equal == yes ]]
