#!/usr/bin/env bash
# Builds the fuzz targets with clang into their own tree and fuzzes them for
# SECONDS in all, shared equally between the targets.
# Usage: fuzz/run.sh SECONDS [target...]
#   (targets: model, follow-diff, auth-header, web-config)
# Seeds: the fixture logs in tests/data and the saved reproducers in
# fuzz/regressions/<target>. The growing corpus lives in the build tree
# (QUILLRUN_FUZZ_BUILD, default build-fuzz); crashes are written to
# <build>/artifacts/<target>/ and make the script fail. QUILLRUN_WERROR=ON
# turns clang's warnings on the project's code into errors.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: fuzz/run.sh SECONDS [target...]}
shift
build=${QUILLRUN_FUZZ_BUILD:-build-fuzz}

scripts/install-deps.sh --fuzz
CC=clang CXX=clang++ cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLRUN_WERROR="${QUILLRUN_WERROR:-OFF}" >/dev/null
cmake --build "$build" --parallel "$(nproc)"

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
    for t in model follow-diff auth-header web-config; do
        [[ -x "$build/quillrun-fuzz-$t" ]] && targets+=("$t")
    done
fi
share=$((seconds / ${#targets[@]}))
((share > 0)) || share=1

status=0
for t in "${targets[@]}"; do
    corpus="$build/corpus/$t"
    artifacts="$build/artifacts/$t"
    mkdir -p "$corpus" "$artifacts" "fuzz/regressions/$t"
    echo "== fuzzing $t for ${share}s"
    # Standard output carries only the model's "could not open" lines.
    if ! "$build/quillrun-fuzz-$t" -max_total_time="$share" -max_len=16384 -timeout=20 \
        -rss_limit_mb=4096 -close_fd_mask=1 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$corpus" tests/data "fuzz/regressions/$t" \
        2>"$build/fuzz-$t.log"; then
        status=1
        tail -n 60 "$build/fuzz-$t.log" >&2
        echo "fuzzing $t found a fault; the input is in $artifacts" >&2
    fi
    grep -E '^(stat::|#[0-9]+ *DONE)|INITED' "$build/fuzz-$t.log" || true
done
exit "$status"
