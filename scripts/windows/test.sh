#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds the Windows program and its tests (scripts/windows/build.sh) and runs the tests under
# Wine on a virtual display: the records, the tool's progress, the platform layer, the Windows dfu-util
# against the emulated boot-loader, and the program's whole upgrade, for which a second build
# (build-windows/endtoend) gives the driver build of the program the dfu-util.exe that is linked with the
# emulated boot-loader. Then it makes the packages and runs the installer and the uninstaller. Extra
# arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
scripts/windows/build.sh

endtoend="$root/build-windows/endtoend"
LUMETRA_WIN_BUILD_DIR="$endtoend" LUMETRA_WIN_TARGETS=tst_windowsupgrade scripts/windows/build.sh \
    -DLUMETRA_DFU_UTIL="$root/build-windows/tests/emulator/emulated/dfu-util.exe" -DLUMETRA_WINDOWS_ENDTOEND=ON

status=0
(cd build-windows && xvfb-run -a ctest --output-on-failure --timeout 300 "$@") || status=1
(cd "$endtoend" && xvfb-run -a ctest --output-on-failure --timeout 300 -R tst_windowsupgrade "$@") || status=1

# The packages, and the installer run as an administrator would run it.
scripts/windows/package.sh
wine=$(sed -n 's/^LUMETRA_WINE:FILEPATH=//p' build-windows/CMakeCache.txt)
setup=(build-windows/package/*-setup.exe)
WINEPREFIX="$root/build-windows/installer-prefix" WINEDEBUG=-all xvfb-run -a \
    bash packaging/windows/check_installer.sh "$wine" "${setup[0]}" || status=1
exit $status
