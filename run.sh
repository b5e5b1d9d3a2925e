#!/usr/bin/env bash
# Installs what is missing, builds a Release build, writes a demo log and summarises it.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
scripts/build.sh build

demo=${QUILLRUN_DEMO_DIR:-$(mktemp -d /tmp/quillrun-demo.XXXXXX)}
mkdir -p "$demo/BrennmoorServer"
log="$demo/BrennmoorServer/BrennmoorServer.log"
build/tools/simlog/quillrun-simlog --clients 40 --days 21 --seed 7 --out "$log"
build/tools/report/quillrun-report "$log"
