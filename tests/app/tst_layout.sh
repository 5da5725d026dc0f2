#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs tst_layout with an X server of two small screens (1280 x 720 and 1366 x 768) for its child runs.
# Usage: tst_layout.sh <tst_layout>
set -u
command -v xvfb-run >/dev/null || { echo "SKIP: no xvfb-run: the layout checks need an X server"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 700 "$scratch"
export TMPDIR="$scratch" XDG_RUNTIME_DIR="$scratch"
# The child runs read the server's name from this variable; the test itself stays on the offscreen platform.
exec xvfb-run -a -s '-screen 0 1280x720x24 -screen 1 1366x768x24' \
    sh -c 'LUMETRA_LAYOUT_DISPLAY=$DISPLAY exec "$0"' "$1"
