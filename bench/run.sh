#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Benchmark: the program against bare yardsticks, side by side in one run (see bench/README.md).
#   bench/run.sh [--full] [--quick] [--figures startup,idle,plugin,upgrade,memory,logwindow] [--program PATH]
#                [--log-bench PATH] [--no-build]
#     --full        idle polling measured for 60 s per run (default 20 s)
#     --quick       fewer runs and 10 s of idle polling: a rough check in about a minute
#     --figures     only these figures
#     --program     measure another build of lumetra-upgrade (e.g. one with a candidate change)
#     --log-bench   measure another build of log_window_bench (one built from other logging sources)
#     --no-build    use what build-bench/ holds
# Builds the program, the boot-loader emulator and the bench programs in build-bench/ (BENCH_BUILD_DIR
# overrides it; everything the runs write stays in that folder) and prints one line per figure, also
# for a figure that could not be measured (then with the reason); the exit status is 1 when one could not. Everything runs under nice: other work on the machine
# keeps its share, and the alternating order of the two sides keeps a changing load from favouring one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build="${BENCH_BUILD_DIR:-$root/build-bench}"

idle_seconds=20
runs=(--startup-runs 15 --idle-runs 3 --plugin-runs 5 --upgrade-runs 3 --memory-runs 3)
figures=startup,idle,plugin,upgrade,memory,logwindow
program=""
log_bench=""
log_lines=100000
do_build=1
while [ $# -gt 0 ]; do
    case "$1" in
        --full) idle_seconds=60 ;;
        --quick) idle_seconds=10; log_lines=20000; runs=(--startup-runs 7 --idle-runs 1 --plugin-runs 3 --upgrade-runs 1 --memory-runs 1) ;;
        --figures) figures="$2"; shift ;;
        --program) program="$(realpath "$2")"; shift ;;
        --log-bench) log_bench="$(realpath "$2")"; shift ;;
        --no-build) do_build=0 ;;
        -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
        *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done

if [ "$do_build" = 1 ]; then
    if [ ! -f "$build/CMakeCache.txt" ]; then
        generator=()
        command -v ninja >/dev/null && generator=(-G Ninja)
        nice cmake -S "$root" -B "$build" "${generator[@]}" >/dev/null
    fi
    targets=(lumetra-upgrade make_demo_firmware)
    # The emulator is part of the test tree and needs the libusb headers; without it the upgrade
    # figure is skipped.
    if cmake --build "$build" --target help 2>/dev/null | grep -q lumetra_usb_emulator; then
        targets+=(lumetra_usb_emulator)
    fi
    nice cmake --build "$build" --target "${targets[@]}" >/dev/null
    if [ ! -f "$build/bench/CMakeCache.txt" ]; then
        generator=()
        command -v ninja >/dev/null && generator=(-G Ninja)
        nice cmake -S "$root/bench" -B "$build/bench" "${generator[@]}" >/dev/null
    fi
    nice cmake --build "$build/bench" >/dev/null
fi

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
dfu_util="$(cache_value LUMETRA_DFU_UTIL)"
firmware="$(cache_value LUMETRA_EMBEDDED_FIRMWARE_BIN)"
emulator_dir="$build/tests/emulator/libusb"
[ -f "$emulator_dir/libusb-1.0.so.0" ] || emulator_dir=""
work="$build/bench-work"
mkdir -p "$work"
# The emulated device starts with an older revision of the embedded image.
"$build/tools/make_demo_firmware" "$work/old.bin" 2.0.0

[ -n "$emulator_dir" ] || echo "note: boot-loader emulator not built; idle polling uses the system's libusb" >&2
exec nice "$build/bench/lumetra-bench" figures \
    --program "${program:-$build/lumetra-upgrade}" \
    --bare-window "$build/bench/bare_window" \
    --hook "$build/bench/libbench_hook.so" \
    --dfu-util "$dfu_util" \
    --emulator-dir "$emulator_dir" \
    --firmware "$firmware" \
    --old-firmware "$work/old.bin" \
    --work "$work/runs" \
    --figures "$figures" \
    --idle-seconds "$idle_seconds" \
    --log-bench "${log_bench:-$build/bench/log_window_bench}" \
    --log-lines "$log_lines" \
    "${runs[@]}"
