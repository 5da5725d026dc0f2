#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs atspi_check.py against the program on an X server of its own, inside a session bus of its own
# (the accessibility bus is started from it). Skipped, with the reason, only where no bus can start.
# Usage: tst_atspi.sh <program> <simulator script>
set -u
program=$1
simulator=$2
here=$(dirname "$0")
python=/usr/bin/python3
[ -x "$python" ] || python=python3

skip() { echo "SKIP: $*"; exit 77; }

command -v dbus-run-session >/dev/null || skip "no dbus-run-session: no session bus can be started"
command -v xvfb-run >/dev/null || skip "no xvfb-run: the accessibility bridge needs an X server"
dbus-run-session -- true 2>/dev/null || skip "dbus-run-session cannot start a session bus here"
"$python" -c 'import pyatspi' || { echo "FAIL: python3-pyatspi is missing (scripts/install-deps.sh)"; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 700 "$scratch"
export TMPDIR="$scratch" XDG_RUNTIME_DIR="$scratch"
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0
export LUMETRA_SIMULATOR_STATE="$scratch/simulator"
exec xvfb-run -a -s '-screen 0 1280x1024x24' \
    dbus-run-session -- "$python" "$here/atspi_check.py" "$program" "$simulator"
