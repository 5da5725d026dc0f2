#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz/ and runs each for a while.
#   scripts/fuzz.sh [SECONDS_PER_TARGET [TARGET...]]   (default 10 s; targets: otp fwinfo listing guisettings)
#   FUZZ_RUNS=N scripts/fuzz.sh                        N executions per target instead of a time limit
#   FUZZ_JOBS=N scripts/fuzz.sh                        up to N targets at the same time
#   FUZZ_BUILD_DIR=DIR scripts/fuzz.sh                 build and write in DIR instead of build-fuzz/
# The corpus grows in <build>/corpus/<target>/ from run to run; the seeds in fuzz/seeds/ and the former
# findings in fuzz/regressions/ are only read. A finding is written to <build>/artifacts/<target>/ and
# makes the script fail: nothing is ever written into the source tree (run a target by hand with
# -artifact_prefix=<folder>/, or libFuzzer writes its finding into the current folder).
# Debian 12 needs the packages clang and libclang-rt-14-dev (scripts/install-deps.sh installs both).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(otp fwinfo listing guisettings)

command -v clang++ >/dev/null || { echo "fuzz.sh needs clang (apt-get install clang libclang-rt-14-dev)" >&2; exit 1; }
runtime="$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-$(uname -m).a"
[ -f "$runtime" ] || { echo "fuzz.sh needs the libFuzzer runtime $runtime (apt-get install libclang-rt-14-dev)" >&2; exit 1; }

# A debug build keeps Qt's own range checks (Q_ASSERT in QByteArray::at and friends) switched on: they
# catch reads just past the end of the data that ASan cannot see, because Qt's arrays carry a terminator.
configure=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only" -DLUMETRA_FUZZ=ON
    -DLUMETRA_BUILD_TESTS=OFF)
build="${FUZZ_BUILD_DIR:-build-fuzz}"
if [ ! -f "$build/CMakeCache.txt" ]; then
    generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    CC=clang CXX=clang++ cmake -S . -B "$build" "${generator[@]}" "${configure[@]}" >/dev/null
else
    cmake -S . -B "$build" "${configure[@]}" >/dev/null
fi
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]/#/fuzz_}"

# Findings stop the run: libFuzzer treats the sanitizers' reports and qFatal's abort as crashes.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen
limit=(-max_total_time="$seconds")
[ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")

run_target() {
    local target=$1 corpus="$build/corpus/$1" artifacts="$build/artifacts/$1" log="$build/fuzz_$1.log"
    local start result=ok asan="$ASAN_OPTIONS" inputs=("fuzz/seeds/$1")
    [ -d "fuzz/regressions/$1" ] && inputs+=("fuzz/regressions/$1")
    # Qt has no frame pointers, so past an allocation's first caller inside Qt the fast unwinder reads
    # garbage; ASan keeps every distinct stack, and the settings reader's many allocations inside Qt
    # would grow that store without end. Two frames keep it bounded; for full stacks rerun an artifact
    # with ASAN_OPTIONS=fast_unwind_on_malloc=0.
    [ "$target" = guisettings ] && asan="$asan:malloc_context_size=2"
    mkdir -p "$corpus" "$artifacts"
    start=$(date +%s.%N)
    ASAN_OPTIONS="$asan" "$build/fuzz/fuzz_$target" "${limit[@]}" -max_len=4096 -timeout=10 -print_final_stats=1 \
        -dict="fuzz/dict/$target.dict" -artifact_prefix="$artifacts/" "$corpus" "${inputs[@]}" \
        2>"$log" || result=FAILED
    final() { sed -n "s/^stat::$1: *//p" "$log"; }
    printf 'fuzz_%s: %s, %s executions in %s s (%s exec/s), peak RSS %s MB, corpus %s files / %s bytes\n' \
        "$target" "$result" "$(final number_of_executed_units)" \
        "$(awk "BEGIN { printf \"%.0f\", $(date +%s.%N) - $start }")" "$(final average_exec_per_sec)" \
        "$(final peak_rss_mb)" "$(find "$corpus" -type f | wc -l)" "$(du -sb "$corpus" | cut -f1)"
    [ $result = ok ] || { tail -60 "$log"; ls -l "$artifacts"; return 1; }
}

jobs="${FUZZ_JOBS:-1}"
status=0
running=0
for target in "${targets[@]}"; do
    if [ "$jobs" -le 1 ]; then
        run_target "$target" || status=1
        continue
    fi
    if [ $running -ge "$jobs" ]; then
        wait -n || status=1
        running=$((running - 1))
    fi
    run_target "$target" &
    running=$((running + 1))
done
while [ $running -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
done
exit $status
