#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything and runs all tests: the Linux suite first, then the Windows build and its tests under
# Wine. Extra arguments go to the Linux ctest.
#   LUMETRA_TEST_BUDGET_MIN  minutes the whole run may take (default 70): a Windows toolchain that is not
#                            cached yet is built only within what is left of them, less the Windows build
#                            and tests; what it built is kept for the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
budget_min="${LUMETRA_TEST_BUDGET_MIN:-70}"
scripts/install-deps.sh
scripts/build.sh

status=0
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300 "$@") || status=1

# The Windows program and its tests need the toolchain: a static Qt for MinGW-w64, libusb and dfu-util.exe
# (scripts/windows/toolchain.sh). Building it the first time takes most of an hour on two cores.
windows_reserve_min=14
if ! scripts/windows/have-toolchain.sh; then
    left_s=$((budget_min * 60 - ($(date +%s) - start) - windows_reserve_min * 60))
    if ((left_s > 300)); then
        echo "Building the Windows toolchain (at most $((left_s / 60)) minutes)"
        # Its own process group, so that the deadline ends make and the compilers too.
        timeout --kill-after=60 "$left_s" env NICE= scripts/windows/toolchain.sh >build/windows-toolchain.log 2>&1 \
            || echo "Windows toolchain: $(tail -n 1 build/windows-toolchain.log)"
    fi
fi
if scripts/windows/have-toolchain.sh; then
    NICE= scripts/windows/test.sh || status=1
elif scripts/windows/have-toolchain.sh tool; then
    echo "Windows program build skipped: the toolchain's Qt did not finish within the budget (kept for the next run); testing dfu-util.exe under Wine"
    scripts/windows/test-tool.sh || status=1
else
    echo "Windows build and tests skipped: the toolchain did not finish within the budget (kept for the next run)"
fi
echo "Tests took $((($(date +%s) - start) / 60)) minutes"
exit $status
