#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything and runs all tests: the Linux suite, then the Windows build and its tests under Wine.
# Extra arguments go to the Linux ctest.
#   LUMETRA_TEST_BUDGET_MIN  minutes the whole run may take (default 70). A Windows toolchain that is not
#                            cached yet is built beside the Linux build and tests, at low priority, and
#                            only until what is left is just enough for the Windows build and tests; what
#                            it built by then is kept for the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
budget_min="${LUMETRA_TEST_BUDGET_MIN:-70}"
windows_reserve_min=14
scripts/install-deps.sh

toolchain=""
mkdir -p build
if ! scripts/windows/have-toolchain.sh; then
    deadline_s=$(((budget_min - windows_reserve_min) * 60 - ($(date +%s) - start)))
    echo "Building the Windows toolchain beside the Linux tests (at most $((deadline_s / 60)) minutes)"
    # timeout ends its whole process group at the deadline: make and the compilers too.
    timeout --kill-after=60 "$deadline_s" scripts/windows/toolchain.sh >build/windows-toolchain.log 2>&1 &
    toolchain=$!
fi

status=0
scripts/build.sh
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300 "$@") || status=1

if [ -n "$toolchain" ] && ! wait "$toolchain"; then
    echo "Windows toolchain not finished: $(tail -n 1 build/windows-toolchain.log)"
fi
if scripts/windows/have-toolchain.sh; then
    scripts/windows/test.sh || status=1
elif scripts/windows/have-toolchain.sh tool; then
    echo "Windows program build skipped: the toolchain's Qt is not built yet (what is built is kept for the next run); testing dfu-util.exe under Wine"
    scripts/windows/test-tool.sh || status=1
else
    echo "Windows build and tests skipped: the toolchain is not built yet (what is built is kept for the next run)"
fi
echo "All tests took $((($(date +%s) - start) / 60)) minutes"
exit $status
