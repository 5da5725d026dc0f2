#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs orca_check.py: the screen reader Orca, speaking through speech-dispatcher and espeak-ng, listens
# to the program on an X server of its own, inside a session bus of its own (the accessibility bus is
# started from it), with a home, configuration and runtime folder of its own.
# Skipped, with the reason, only where Orca cannot be installed or no bus can start.
# Usage: tst_orca.sh <program> <simulator script>
set -u
program=$1
simulator=$2
here=$(dirname "$0")
python=/usr/bin/python3

skip() { echo "SKIP: $*"; exit 77; }

if ! [ -x /usr/bin/orca ]; then
    # Where the package exists, its absence is a fault of this machine's set-up, not a reason to skip.
    if command -v apt-cache >/dev/null && apt-cache show orca >/dev/null 2>&1; then
        echo "FAIL: Orca is missing (scripts/install-deps.sh installs it)"
        exit 1
    fi
    skip "Orca cannot be installed here"
fi
command -v dbus-run-session >/dev/null || skip "no dbus-run-session: no session bus can be started"
command -v xvfb-run >/dev/null || skip "no xvfb-run: the accessibility bridge needs an X server"
dbus-run-session -- true 2>/dev/null || skip "dbus-run-session cannot start a session bus here"
for tool in speech-dispatcher espeak-ng; do
    command -v $tool >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps.sh)"; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 700 "$scratch"
export HOME="$scratch/home" TMPDIR="$scratch" XDG_RUNTIME_DIR="$scratch"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$XDG_CONFIG_HOME/speech-dispatcher" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
# No sound card here: espeak-ng speaks, and the audio goes to libao's null device.
echo "default_driver=null" >"$HOME/.libao"
cat >"$XDG_CONFIG_HOME/speech-dispatcher/speechd.conf" <<'CONF'
LogLevel 5
LogDir "default"
AudioOutputMethod "libao"
AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"
DefaultModule espeak-ng
Include "/etc/speech-dispatcher/clients/*.conf"
CONF
export GSETTINGS_BACKEND=memory GTK_A11Y=atspi NO_AT_BRIDGE=0
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
export LUMETRA_SIMULATOR_STATE="$scratch/simulator"
xvfb-run -a -s '-screen 0 1280x1024x24' \
    dbus-run-session -- "$python" "$here/orca_check.py" "$program" "$simulator"
