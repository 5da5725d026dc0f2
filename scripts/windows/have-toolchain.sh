#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Exit status 0 when the Windows toolchain is cached (scripts/windows/toolchain.sh has run to its end).
cache="${LUMETRA_WIN_CACHE:-$HOME/.cache/lumetra-windows}"
[ -f "$cache/qt5-static/lib/libQt5Widgets.a" ] && [ -f "$cache/prefix/lib/libdfu-util-objects.a" ] \
    && [ -f "$cache/prefix/bin/dfu-util.exe" ]
