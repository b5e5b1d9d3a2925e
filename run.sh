#!/usr/bin/env bash
# Installs what is missing, builds, and opens the viewer on a demo log that keeps growing.
#
# The demo folder lives under /tmp and holds ./BrennmoorServer/BrennmoorServer.log, the path the
# viewer reads when it starts. Its history ends now; the simulator then goes on at the real clock
# with a server whose seats change hands sixty times as fast as in an office's busiest hour, at
# any hour of the day, so the window looks live from its first second: the pie changes every few
# seconds and the line's end moves within a minute.
set -euo pipefail
cd "$(dirname "$0")"
repo=$PWD

scripts/install-deps.sh
# Only what the demo runs: the tests are ./test.sh's to build, and building them first kept the
# window away for many minutes on a fresh clone.
scripts/build.sh build --target quillrun --target quillrun-simlog

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "run.sh: built in $repo/build, but there is no display to show the viewer on" >&2
    echo "run.sh: (neither DISPLAY nor WAYLAND_DISPLAY is set). Run it from a desktop session," >&2
    echo "run.sh: or on a virtual screen: xvfb-run -a ./run.sh" >&2
    exit 1
fi

simlog=$repo/build/tools/simlog/quillrun-simlog
demo=$(mktemp -d /tmp/quillrun-demo.XXXXXX)
log=$demo/BrennmoorServer/BrennmoorServer.log
mkdir -p "$demo/BrennmoorServer"

sim_pid=
viewer_pid=
cleanup() {
    for pid in $viewer_pid $sim_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$demo"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Written in full before the viewer starts, so its first view already shows three weeks.
end=$(date +%s)
sim_args=(--clients 40 --days 21 --seed 7 --end "@$end" --out "$log")
"$simlog" "${sim_args[@]}"
history_size=$(stat -c %s "$log")
echo "demo log: $log"

# The follower writes the same history again (same options, same bytes), then keeps appending.
# The viewer starts once that history is back in full.
"$simlog" "${sim_args[@]}" --follow --busy 60 &
sim_pid=$!
for _ in $(seq 200); do
    (($(stat -c %s "$log") >= history_size)) && break
    kill -0 "$sim_pid" 2>/dev/null || { echo "run.sh: the log simulator stopped" >&2; exit 1; }
    sleep 0.05
done

# In the background and waited for, so that a signal to this script is handled at once rather
# than when the viewer happens to close.
cd "$demo"
"$repo/build/src/app/quillrun" &
viewer_pid=$!
status=0
wait "$viewer_pid" || status=$?
viewer_pid=
exit "$status"
