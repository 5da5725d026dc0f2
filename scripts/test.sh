#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything and runs all tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh

# The Windows build needs its toolchain, whose first build (Qt above all) takes far longer than a
# test run may: it joins only where scripts/windows/toolchain.sh has cached it. Where only its
# dfu-util.exe is cached yet, that tool alone is tested under Wine.
if scripts/windows/have-toolchain.sh; then
    scripts/windows/test.sh
elif scripts/windows/have-toolchain.sh tool; then
    echo "Windows program build skipped: Qt is not cached yet; testing the cached dfu-util.exe under Wine"
    scripts/windows/test-tool.sh
else
    echo "Windows build and tests skipped: no cached toolchain (run scripts/windows/toolchain.sh once)"
fi

cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300 "$@"
