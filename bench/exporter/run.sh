#!/bin/sh
# The exporter on a year of a 300-client server: start to the first scrape
# (median of 7 fresh processes), scrapes right after a one-line append over
# HTTP (60 rounds, a second apart, past the refresh limit; each on a new
# connection, then all on one kept-alive connection) and in process
# without HTTP (200 rounds). Usage: bench/exporter/run.sh BUILD_DIR [WORK_DIR]
# QUILLRUN_BENCH_TLS=1 scrapes over HTTPS with basic authentication.
set -eu
build=${1:?usage: run.sh BUILD_DIR [WORK_DIR]}
work=${2:-/tmp/quillrun-scale}
export TZ=America/New_York
mkdir -p "$work"
log=$work/log-365.log
[ -f "$log" ] || "$build/tools/simlog/quillrun-simlog" --clients 300 --days 365 --seed 7 \
    --end 2026-06-30T18:00:00 --out "$log"
bench=$build/bench/exporter/bench_exporter
if [ "${QUILLRUN_BENCH_TLS:-0}" = 1 ]; then
    . "$(dirname "$0")/tls-setup.sh"
fi
exporter=$build/tools/exporter/quillrun-exporter
echo "log: $(stat -c %s "$log") bytes, $(wc -l < "$log") lines; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" first "$exporter" "$log" 7
cp "$log" "$work/exporter-follow.log"
"$bench" append "$exporter" "$work/exporter-follow.log" 60
cp "$log" "$work/exporter-follow.log"
"$bench" append-kept "$exporter" "$work/exporter-follow.log" 60
cp "$log" "$work/exporter-follow.log"
"$bench" inprocess "$work/exporter-follow.log" 200
rm -f "$work/exporter-follow.log"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
