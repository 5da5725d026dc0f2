#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds the Windows program and its tests (scripts/windows/build.sh) and runs the tests under
# Wine: the records, the tool's progress, the platform layer and the Windows dfu-util against the
# emulated boot-loader. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/windows/build.sh
cd build-windows
ctest --output-on-failure --timeout 300 "$@"
