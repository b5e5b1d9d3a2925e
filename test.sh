#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite; then runs it
# again built with the address and undefined-behaviour sanitizers, runs the
# tests that use threads built with the thread sanitizer, fuzzes the
# log model and the exporter's parsers for a short while, and last builds
# everything on Qt 6 and runs the suite there (plain build, no sanitizers); the
# report's page is opened in headless Chromium and the alert rules go through
# promtool where the release has them. The Qt 5 build is also packaged and the
# packages checked (lintian, dependencies, the unit). The project's own code is
# built with its warnings as errors, by gcc and, for the fuzz targets, by clang.
#   QUILLRUN_FUZZ_SECONDS  length of the fuzzing run (default 30; 0 skips it)
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh --fuzz --qt6 --chromium --promtool
scripts/build.sh build -DQUILLRUN_WERROR=ON
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure --parallel "$(nproc)"
# The three Debian packages of that build: lintian without warnings, no GUI library in the
# dependencies of the tools and the exporter, the unit verified by systemd-analyze.
scripts/package.sh build

# Tests only, no benchmarks; -O1 keeps the instrumented tests quick.
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DQUILLRUN_SANITIZE=ON -DQUILLRUN_BUILD_BENCH=OFF -DQUILLRUN_WERROR=ON
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
QT_QPA_PLATFORM=offscreen ctest --test-dir build-asan --output-on-failure --parallel "$(nproc)"

# The tests that run threads of ours (labelled threads: the background log
# reader, the parallel read, the exporter's event loop with its scrape, bcrypt
# and configuration threads), built alone with the thread sanitizer. The viewer's tests are left
# out: its queued signals and repaints pass between threads under locks inside
# Qt, unseen by the sanitizer, which reports them as races by the dozen.
tsan=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g"
      -DQUILLRUN_TSAN=ON -DQUILLRUN_BUILD_BENCH=OFF -DQUILLRUN_WERROR=ON)
cmake -S . -B build-tsan "${tsan[@]}" >/dev/null
targets=()
while read -r test; do
    targets+=(--target "$test")
done < <(ctest --test-dir build-tsan -N -L threads | sed -n 's/^ *Test *#[0-9]*: //p')
scripts/build.sh build-tsan "${tsan[@]}" "${targets[@]}"
# Qt's posted-event queue is written by the emitting thread and read, moved
# and freed by the receiving one under a lock the sanitizer cannot see; when
# the receiver takes an event without having woken for it, that shows as a race
# in Qt's own memory, with stacks no suppression can tell from a slot's. It
# comes and goes with timing (a few runs in a hundred on a loaded machine), so
# a test that fails here is run once more: a race of ours that shows in most
# runs still fails, and the first run's report stays in the output.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"
QT_QPA_PLATFORM=offscreen ctest --test-dir build-tsan -L threads --output-on-failure \
    --parallel "$(nproc)" --repeat until-pass:2

seconds=${QUILLRUN_FUZZ_SECONDS:-30}
if ((seconds > 0)); then
    QUILLRUN_WERROR=ON fuzz/run.sh "$seconds"
fi

# Qt 6, benchmarks included so that they keep building on both.
scripts/build.sh build-qt6 -DQUILLRUN_QT_MAJOR=6 -DQUILLRUN_WERROR=ON
QT_QPA_PLATFORM=offscreen ctest --test-dir build-qt6 --output-on-failure --parallel "$(nproc)"
