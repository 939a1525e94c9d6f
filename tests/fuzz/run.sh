#!/usr/bin/env bash
# Bounded fuzz run of every target (CI): each program starts from its seeds
# (built and committed) and its regression inputs and runs a fixed number of
# inputs with a fixed random seed, so the run is reproducible. Any sanitizer
# report, crash, failed property, leak, timeout or memory blow-up fails it.
#   tests/fuzz/run.sh <fuzz build dir> [scale]
# scale multiplies every target's input count (default 1).
set -euo pipefail
build=$(cd "$1" && pwd)
scale=${2:-1}
here=$(cd "$(dirname "$0")" && pwd)
bin="$build/tests/fuzz"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# target  inputs  max_len (each well under two minutes on one core)
targets="
fuzz_qr_decoder 5000 4100
fuzz_qr_segments 100000 3000
fuzz_micro_qr_decoder 200000 64
fuzz_reed_solomon 60000 2000
fuzz_linear_codecs 200000 2200
fuzz_content 300000 512
fuzz_settings 500000 1024
fuzz_image_converters 300000 20000
fuzz_qr_finder 10000 26000
fuzz_micro_qr_detector 30000 17000
fuzz_linear_detector 300 17000
fuzz_template_recognizer 600 17000
fuzz_generator 20000 700
fuzz_datamatrix_decoder 5000 2700
fuzz_region_finder 5000 41000
fuzz_recognizer 300 17000
"

export QUEL_LOG_QUIET=1
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_one() {
    local name=$1 runs=$2 maxlen=$3
    local corpus="$work/$name" dirs=()
    mkdir -p "$corpus"
    for d in "$build/tests/fuzz/seeds/$name" "$here/seeds/$name" "$here/regressions/$name"; do
        [ -d "$d" ] && dirs+=("$d")
    done
    if "$bin/$name" "$corpus" "${dirs[@]}" -runs=$((runs * scale)) -seed=1 -max_len="$maxlen" \
        -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/$name-" \
        >"$work/$name.log" 2>&1; then
        echo "fuzz: $name passed: $(grep -o 'Done [0-9]* runs in [0-9]* second' "$work/$name.log" | tail -n 1)s"
    else
        echo "fuzz: $name FAILED"
        tail -n 60 "$work/$name.log"
        for a in "$work/$name-"*; do [ -e "$a" ] && echo "input kept: $a" && od -A d -t x1 "$a" | head -20; done
        return 1
    fi
}
export -f run_one
export work build here bin scale

status=0
echo "$targets" | grep . | xargs -P "$(nproc)" -L 1 bash -c 'run_one "$@"' _ || status=1
exit $status
