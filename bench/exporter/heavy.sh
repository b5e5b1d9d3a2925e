#!/bin/bash
# The exporter against inputs that are heavy to read, on loopback (run by hand):
#   sparse   a sparse log of SPARSE_GB (default 16) whose lines come after the hole, as a
#            copytruncate rotation leaves under a writer that does not append: a scrape every
#            second for 60 s, each timed, and when the log's seats are first served;
#   clients  a log of 300,000 clients holding seats: the answer's size and time and the
#            resident memory, then the same log replaced by one of 40 clients: memory again;
#   config   a web configuration of 1 MB of flow items: the peak resident memory of a start
#            that refuses it.
# Usage: bench/exporter/heavy.sh BUILD_DIR [EXPORTER [WORK_DIR]]
#   EXPORTER defaults to the build's; give another binary to compare.
#   QUILLRUN_HEAVY="sparse clients config" chooses the parts.
set -euo pipefail
build=${1:?usage: heavy.sh BUILD_DIR [EXPORTER [WORK_DIR]]}
exporter=$(realpath "${2:-$build/tools/exporter/quillrun-exporter}")
work=${3:-/tmp/quillrun-heavy}
mkdir -p "$work"
export TZ=UTC
pid=
stop() {
    [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    pid=
    return 0
}
trap stop EXIT

# Starts the exporter on LOG; sets pid and port.
start() {
    "$exporter" --listen 127.0.0.1:0 "$@" 2>"$work/err" &
    pid=$!
    port=
    for _ in $(seq 1 1200); do
        port=$(sed -n 's|.*serving .* on http://127\.0\.0\.1:\([0-9]*\)/metrics.*|\1|p' "$work/err")
        [[ -n $port ]] && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$work/err" >&2
    echo "heavy.sh: the exporter did not start serving" >&2
    exit 1
}
rss_mb() {
    awk -v k="$1" '$1 == k ":" {printf "%.1f", $2 / 1024}' "/proc/$pid/status"
}
# One scrape: prints seconds taken, bytes and the seats line.
scrape() {
    local out
    out=$(curl -s -o "$work/answer" -w '%{time_total} %{size_download}' --max-time 120 \
        "http://127.0.0.1:$port/metrics" || echo "failed 0")
    echo "$out $(grep -m1 '^quillrun_seats_in_use ' "$work/answer" 2>/dev/null || echo 'no seats')"
}
line() {
    printf '03/14/2021,09:10:%02d,Client logon ,%s\n' "$1" "$2"
}
start_line='03/14/2021,09:00:00,Start Brennmoor server ,0.0.0.0'

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for part in ${QUILLRUN_HEAVY:-sparse clients config}; do
    case $part in
    sparse)
        gb=${SPARSE_GB:-16}
        log=$work/sparse.log
        { echo "$start_line"; line 1 alpha; } >"$log"
        start "$log"
        echo "== sparse: $gb GB hole, then lines; log of 2 lines served first"
        scrape
        # Copied away and cut to nothing; the writer goes on at its offset of before.
        truncate -s 0 "$log"
        truncate -s "${gb}G" "$log"
        { echo; line 2 beta; line 3 gamma; } >>"$log"
        begin=$(date +%s.%N)
        first_new=
        for i in $(seq 1 60); do
            result=$(scrape)
            now=$(date +%s.%N)
            echo "scrape $i at $(awk -v a="$begin" -v b="$now" 'BEGIN {printf "%.1f", b - a}') s: $result"
            if [[ -z $first_new && $result == *"quillrun_seats_in_use 2"* ]]; then
                first_new=$(awk -v a="$begin" -v b="$now" 'BEGIN {printf "%.1f", b - a}')
                echo "the new seats served after $first_new s"
                break
            fi
            sleep 1
        done
        echo "resident now $(rss_mb VmRSS) MB, peak $(rss_mb VmHWM) MB"
        stop
        rm -f "$log"
        ;;
    clients)
        log=$work/clients.log
        awk -v s="$start_line" 'BEGIN {print s; for (i = 0; i < 300000; ++i)
            printf "03/14/2021,09:10:01,Client logon ,client-%d.example.org\n", i}' >"$log"
        start "$log"
        echo "== clients: 300,000 holding seats"
        echo "resident after the start $(rss_mb VmRSS) MB"
        for i in 1 2 3; do
            echo "scrape $i: $(scrape)"
            sleep 1.1
        done
        echo "resident $(rss_mb VmRSS) MB, peak $(rss_mb VmHWM) MB"
        awk -v s="$start_line" 'BEGIN {print s; for (i = 0; i < 40; ++i)
            printf "03/14/2021,09:10:01,Client logon ,client-%d.example.org\n", i}' >"$log.new"
        mv "$log.new" "$log"
        for i in 1 2; do
            echo "scrape after 40 clients: $(scrape)"
            sleep 1.1
        done
        echo "resident with 40 clients $(rss_mb VmRSS) MB"
        stop
        rm -f "$log"
        ;;
    config)
        log=$work/config.log
        { echo "$start_line"; line 1 alpha; } >"$log"
        config=$work/flow.yml
        awk 'BEGIN {printf "basic_auth_users: ["; for (i = 0; i < 349000; ++i) printf "a, "; print "a]"}' \
            >"$config"
        echo "== config: $(stat -c %s "$config") bytes of flow items"
        /usr/bin/time -f "refused in %e s, peak resident %M KB" "$exporter" --listen 127.0.0.1:0 \
            --web.config.file "$config" "$log" 2>&1 | tail -n 2 || true
        rm -f "$log" "$config"
        ;;
    *)
        echo "heavy.sh: unknown part $part (sparse, clients, config)" >&2
        exit 2
        ;;
    esac
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
