#!/usr/bin/env bash
# A long fuzzing campaign for a person who wants one: builds the fuzz targets
# (clang, in build-fuzz/ unless given) and runs the chosen ones, or all, each
# for the given number of seconds on its own core, keeping the inputs they
# find in fuzz-corpus/<target>/ and crash inputs in fuzz-findings/.
#   tests/fuzz/campaign.sh <seconds> [target ...]
# A crash input that shows a fault belongs, once mended, in
# tests/fuzz/regressions/<target>/, which CI replays.
set -euo pipefail
seconds=${1:?usage: campaign.sh <seconds> [target ...]}
shift
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QUEL_FUZZ_BUILD:-$root/build-fuzz}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUEL_FUZZ=ON \
    -DQUEL_BUILD_TESTS=OFF -DQUEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for f in "$root"/tests/fuzz/fuzz_*.cpp; do
        n=$(basename "$f" .cpp)
        [ "$n" = fuzz_support ] || targets+=("$n")
    done
fi
mkdir -p "$root/fuzz-findings"
export QUEL_LOG_QUIET=1
for t in "${targets[@]}"; do
    corpus="$root/fuzz-corpus/$t"
    mkdir -p "$corpus"
    dirs=()
    for d in "$build/tests/fuzz/seeds/$t" "$root/tests/fuzz/seeds/$t" "$root/tests/fuzz/regressions/$t"; do
        [ -d "$d" ] && dirs+=("$d")
    done
    "$build/tests/fuzz/$t" "$corpus" "${dirs[@]}" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
        -artifact_prefix="$root/fuzz-findings/$t-" -print_final_stats=1 >"$root/fuzz-findings/$t.log" 2>&1 &
done
status=0
for job in $(jobs -p); do wait "$job" || status=1; done
ls "$root"/fuzz-findings/*-crash-* "$root"/fuzz-findings/*-timeout-* "$root"/fuzz-findings/*-oom-* 2>/dev/null || true
exit $status
