#!/bin/sh
# Hostile clients against quillrun-exporter on loopback (bench_exporter_hostile:
# slow senders while scraping, a 30 MB header flood, 500 silent connections,
# over HTTPS a bcrypt flood, a scraper not checked yet and key-exchange floods,
# SIGTERM with them open) on a week of a 300-client server.
# Usage: bench/exporter/hostile.sh BUILD_DIR [EXPORTER [WORK_DIR]]
# EXPORTER defaults to the build's; give another binary to compare.
# QUILLRUN_BENCH_TLS=1 runs it over HTTPS with basic authentication.
set -eu
build=${1:?usage: hostile.sh BUILD_DIR [EXPORTER [WORK_DIR]]}
exporter=${2:-$build/tools/exporter/quillrun-exporter}
work=${3:-/tmp/quillrun-scale}
export TZ=America/New_York
mkdir -p "$work"
log=$work/log-7.log
[ -f "$log" ] || "$build/tools/simlog/quillrun-simlog" --clients 300 --days 7 --seed 7 \
    --end 2026-06-30T18:00:00 --out "$log"
set --
if [ "${QUILLRUN_BENCH_TLS:-0}" = 1 ]; then
    . "$(dirname "$0")/tls-setup.sh"
    set -- --web.config.file "$QUILLRUN_BENCH_WEB_CONFIG"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/exporter/bench_exporter_hostile" "$exporter" "$log" "$@"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
