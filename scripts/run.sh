#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the program and starts it in simulator mode with the log window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<'MSG'
There is no display to show the window on. Start it on a virtual display instead:
    xvfb-run -a build/lumetra-upgrade -s -l
or run the whole command under xvfb-run:
    xvfb-run -a scripts/run.sh
MSG
    exit 1
fi
exec build/lumetra-upgrade -s -l "$@"
