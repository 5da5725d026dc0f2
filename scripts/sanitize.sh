#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the whole project with sanitizers in its own tree and runs tests there.
#   scripts/sanitize.sh asan [CTEST_ARGS...]   ASan + UBSan in build-asan/: the whole test suite
#   scripts/sanitize.sh tsan [CTEST_ARGS...]   TSan in build-tsan/: the worker, flow and end-to-end tests
# Any sanitizer report fails the run, also one from a child process whose exit code no test looks at:
# every report is written to <tree>/sanitizer-reports/ and printed at the end.
# Extra arguments go to ctest (e.g. -R tst_sm_a to run one test).
set -euo pipefail
cd "$(dirname "$0")/.."

mode="${1:-}"
[ $# -gt 0 ] && shift
case "$mode" in
asan)
    tree=build-asan
    option=-DLUMETRA_SANITIZE=ON
    # fuzz_brief is left out: it builds and runs its own ASan + UBSan tree (scripts/fuzz.sh).
    selection=(-E '^fuzz_brief$')
    ;;
tsan)
    tree=build-tsan
    option=-DLUMETRA_TSAN=ON
    # Everything that runs the worker thread beside the main thread, or logs from both.
    selection=(-R '^(tst_sm_a|tst_sm_b|tst_headless_upgrade|tst_wiring|tst_endtoend|tst_faults|tst_program|tst_realdevice|tst_logwindow)$')
    ;;
*)
    echo "usage: $0 asan|tsan [ctest arguments]" >&2
    exit 2
    ;;
esac

generator=()
command -v ninja >/dev/null && [ ! -f "$tree/CMakeCache.txt" ] && generator=(-G Ninja)
cmake -S . -B "$tree" "${generator[@]}" "$option" >/dev/null
cmake --build "$tree" --parallel "$(nproc)"

reports="$PWD/$tree/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
supp="$PWD/scripts/sanitizers"
common="log_path=$reports/report:log_exe_name=1:print_stacktrace=1"
if [ "$mode" = asan ]; then
    # fast_unwind_on_malloc=0: Qt is built without frame pointers, so only the slow unwinder records
    #   allocation stacks through Qt that the Qt-only entries of lsan.supp can name.
    # intercept_tls_get_addr=0: the leak checker of GCC 12 and LLVM before 17 guesses the size of a
    #   dynamically loaded library's thread-local block from the word before it, reads garbage when
    #   that block comes from ASan's heap (libjpeg, loaded by Qt's JPEG plugin for the background
    #   picture) and crashes. Without the hook such blocks are still scanned as allocations of the
    #   dynamic loader (use_ld_allocations, on by default).
    export ASAN_OPTIONS="$common:detect_leaks=1:fast_unwind_on_malloc=0:intercept_tls_get_addr=0:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1"
    export UBSAN_OPTIONS="$common:halt_on_error=1"
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
else
    # Qt's QMutex, QSemaphore and QWaitCondition hand over in uninstrumented code; preloaded wrappers
    # report each hand-over to TSan (see tsan_qt_sync.cpp). Built with the C driver, which links no C++
    # library.
    sync="$PWD/$tree/tsan-qt-sync/libtsan_qt_sync.so"
    mkdir -p "$(dirname "$sync")"
    # shellcheck disable=SC2046  # pkg-config prints several flags
    cc -x c++ -std=c++17 -shared -fPIC -O1 -Wall -Wextra -fno-threadsafe-statics -fno-exceptions \
        -DQT_NO_VERSION_TAGGING $(pkg-config --cflags Qt5Core) "$supp/tsan_qt_sync.cpp" -o "$sync"
    export LD_PRELOAD="$sync${LD_PRELOAD:+:$LD_PRELOAD}"
    export TSAN_OPTIONS="$common:halt_on_error=0:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
fi

status=0
(cd "$tree" && ctest --output-on-failure "${selection[@]}" "$@") || status=1

shopt -s nullglob
found=("$reports"/report*)
if [ ${#found[@]} -gt 0 ]; then
    status=1
    echo "== ${#found[@]} sanitizer report(s):"
    for report in "${found[@]}"; do
        echo "-- $report"
        cat "$report"
    done
fi
[ $status -eq 0 ] && echo "== $mode: clean"
exit $status
