#!/usr/bin/env bash
# Runs the real viewer on a demo log on a virtual screen and writes docs/screenshot.png.
# Usage: scripts/screenshot.sh [build-dir]   (default build; built first when the viewer is missing)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=${1:-build}

scripts/install-deps.sh imagemagick xdotool
[[ -x $build/src/app/quillrun ]] || scripts/build.sh "$build" --target quillrun --target quillrun-simlog

work=$(mktemp -d /tmp/quillrun-shot.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/BrennmoorServer"
"$build/tools/simlog/quillrun-simlog" --clients 40 --days 21 --seed 7 \
    --out "$work/BrennmoorServer/BrennmoorServer.log"

# Inside the virtual screen: start the viewer, wait for its window, rest the mouse on the line so
# the callout shows, grab the window, close the viewer.
xvfb-run -a -s "-screen 0 1024x768x24" bash -euo pipefail -c '
    cd "$1"
    "$2" >/dev/null &
    viewer=$!
    trap "kill $viewer 2>/dev/null || true" EXIT
    window=
    for _ in $(seq 100); do
        window=$(xdotool search --name "^Velmora Quillrun$" 2>/dev/null | head -n1) && [[ -n $window ]] && break
        sleep 0.1
    done
    [[ -n $window ]] || { echo "screenshot.sh: the viewer window did not appear" >&2; exit 1; }
    sleep 2
    xdotool mousemove --window "$window" 560 470
    sleep 1
    import -window "$window" "$3"
' _ "$work" "$repo/$build/src/app/quillrun" "$repo/docs/screenshot.png"
echo "wrote docs/screenshot.png"
