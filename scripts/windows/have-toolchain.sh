#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Exit status 0 when the Windows toolchain is cached (scripts/windows/toolchain.sh has run to its end);
# with the argument "tool", when dfu-util.exe and its objects are, with the cross compiler and Wine.
cache="${LUMETRA_WIN_CACHE:-$HOME/.cache/lumetra-windows}"
tool() {
    [ -f "$cache/prefix/lib/libdfu-util-objects.a" ] && [ -f "$cache/prefix/bin/dfu-util.exe" ] \
        && [ -f "$cache/prefix/include/libusb-1.0/libusb.h" ] \
        && command -v x86_64-w64-mingw32-g++-posix >/dev/null && { command -v wine64 || command -v wine; } >/dev/null
}
if [ "${1:-}" = tool ]; then
    tool
else
    tool && [ -f "$cache/qt5-static/lib/libQt5Widgets.a" ]
fi
