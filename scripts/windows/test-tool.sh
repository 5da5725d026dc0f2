#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows dfu-util alone, without Qt: links the cached dfu-util objects (scripts/windows/toolchain.sh)
# with the emulated boot-loader of tests/emulator built by MinGW-w64, and runs it under Wine: listing,
# download with leave, read-back (tests/emulator/windows_dfu_util.sh). The full Windows tests
# (scripts/windows/test.sh) run the same test through CMake.
set -euo pipefail
cd "$(dirname "$0")/../.."
cache="${LUMETRA_WIN_CACHE:-$HOME/.cache/lumetra-windows}"
out="$PWD/build-windows/tool-test"
mkdir -p "$out"
cxx="x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -Wall -Wextra -I$cache/prefix/include/libusb-1.0"
objects=()
for source in DeviceFolder DfuseBootloader LibusbApi; do
    $cxx -c "tests/emulator/$source.cpp" -o "$out/$source.o"
    objects+=("$out/$source.o")
done
$cxx -static -o "$out/dfu-util.exe" "$cache/prefix/lib/libdfu-util-objects.a" "${objects[@]}"
WINEPREFIX="$PWD/build-windows/wineprefix" WINEDEBUG=-all \
    bash tests/emulator/windows_dfu_util.sh "$(command -v wine64 || command -v wine)" "$out/dfu-util.exe" "$out/run"
