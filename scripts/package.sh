#!/usr/bin/env bash
# Builds the Debian package of the Qt 5 build and checks it with lintian, which must
# report neither errors nor warnings. Installs dpkg-dev, help2man and lintian first
# when they are missing: the manual pages of the command-line tools are generated
# from their --help by help2man at build time, and left out without it.
# Usage: scripts/package.sh [build-dir]   (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

scripts/install-deps.sh --package
scripts/build.sh "$build" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/quillrun_*.deb)
echo "$deb"
lintian --fail-on error,warning "$deb"
