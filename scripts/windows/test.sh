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
cache="${LUMETRA_WIN_CACHE:-$HOME/.cache/lumetra-windows}"
nice_cmd=${NICE-nice -n 19}
jobs="${JOBS:-2}"
scripts/windows/build.sh

emulated="$root/build-windows/tests/emulator/emulated/dfu-util.exe"
endtoend="$root/build-windows/endtoend"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$endtoend/CMakeCache.txt" ]; then
    LUMETRA_WIN_CACHE="$cache" cmake -S . -B "$endtoend" "${generator[@]}" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DLUMETRA_HOST_TOOLS_DIR="$root/build-windows/host/tools" \
        -DLUMETRA_DFU_UTIL="$emulated" \
        -DLUMETRA_WINDOWS_ENDTOEND=ON >/dev/null
fi
LUMETRA_WIN_CACHE="$cache" $nice_cmd cmake --build "$endtoend" --target tst_windowsupgrade --parallel "$jobs"

status=0
(cd build-windows && xvfb-run -a ctest --output-on-failure --timeout 300 "$@") || status=1
(cd "$endtoend" && xvfb-run -a ctest --output-on-failure --timeout 300 -R tst_windowsupgrade "$@") || status=1

# The packages, and the installer run as an administrator would run it.
scripts/windows/package.sh
wine=$(sed -n 's/^LUMETRA_WINE:FILEPATH=//p' build-windows/CMakeCache.txt)
version=$(sed -n 's/^project(LumetraUpgrade VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
WINEPREFIX="$root/build-windows/installer-prefix" WINEDEBUG=-all xvfb-run -a \
    bash packaging/windows/check_installer.sh "$wine" "build-windows/package/lumetra-upgrade-$version-setup.exe" \
    || status=1
exit $status
