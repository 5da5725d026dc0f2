#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz/ and runs each for a while.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]     (default 10)
#   FUZZ_RUNS=N scripts/fuzz.sh              run N executions per target instead of a time limit
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
command -v clang++ >/dev/null || { echo "fuzz.sh needs clang (apt-get install clang libclang-rt-14-dev)" >&2; exit 1; }

if [ ! -f build-fuzz/CMakeCache.txt ]; then
    generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    CC=clang CXX=clang++ cmake -S . -B build-fuzz "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DLUMETRA_FUZZ=ON -DLUMETRA_BUILD_TESTS=OFF >/dev/null
fi
cmake --build build-fuzz --parallel "$(nproc)" --target fuzz_otp fuzz_fwinfo fuzz_listing fuzz_guisettings

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp"
export QT_QPA_PLATFORM=offscreen
status=0
for target in otp fwinfo listing guisettings; do
    corpus="build-fuzz/corpus/$target"
    mkdir -p "$corpus"
    limit=(-max_total_time="$seconds")
    [ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")
    echo "== fuzz_$target"
    if ! build-fuzz/fuzz/fuzz_$target "${limit[@]}" -max_len=4096 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/crash-$target-" "$corpus" "fuzz/seeds/$target" 2>build-fuzz/fuzz_$target.log; then
        status=1
        tail -40 build-fuzz/fuzz_$target.log
    else
        grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' build-fuzz/fuzz_$target.log || true
    fi
done
exit $status
