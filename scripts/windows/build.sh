#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds build-windows/lumetra-upgrade.exe, which embeds dfu-util.exe, from one command. The first run
# builds and caches the toolchain (scripts/windows/toolchain.sh: static Qt, libusb, dfu-util.exe);
# later runs reuse it. Extra arguments go to the cross build's configure step.
#   LUMETRA_WIN_BUILD_DIR  the cross build's folder (default build-windows)
#   LUMETRA_WIN_TARGETS    what to build there (default: everything)
#   LUMETRA_WIN_CACHE  the toolchain's cache folder (default ~/.cache/lumetra-windows)
#   NICE               prefix for the heavy steps (default "nice -n 19")
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
cache="${LUMETRA_WIN_CACHE:-$HOME/.cache/lumetra-windows}"
export LUMETRA_WIN_CACHE="$cache"
nice_cmd=${NICE-nice -n 19}
jobs="${JOBS:-2}"
start=$(date +%s)

scripts/windows/toolchain.sh
scripts/install-deps.sh

# The demo firmware, the background picture and the icon are made at build time by programs that must
# run here: a build for this machine makes them.
host="$root/build-windows/host"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$host/CMakeCache.txt" ]; then
    cmake -S . -B "$host" "${generator[@]}" -DLUMETRA_BUILD_TESTS=OFF >/dev/null
fi
$nice_cmd cmake --build "$host" --target make_demo_firmware make_background make_icon --parallel "$jobs"

target="${LUMETRA_WIN_BUILD_DIR:-$root/build-windows}"
targets=()
[ -n "${LUMETRA_WIN_TARGETS:-}" ] && read -r -a targets <<<"--target $LUMETRA_WIN_TARGETS"
if [ ! -f "$target/CMakeCache.txt" ]; then
    cmake -S . -B "$target" "${generator[@]}" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DLUMETRA_HOST_TOOLS_DIR="$host/tools" \
        -DLUMETRA_DFU_UTIL="$cache/prefix/bin/dfu-util.exe" \
        "$@" >/dev/null
fi
$nice_cmd cmake --build "$target" "${targets[@]}" --parallel "$jobs"
echo "Built $target in $(($(date +%s) - start)) s"
