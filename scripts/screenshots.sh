#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the pictures of the window that docs/ and the README show, each situation on a virtual display of
# its own: the program runs in simulator mode, or against the emulated boot-loader (tests/emulator) for
# the boot-loader that may not be opened. Needs a build (scripts/build.sh), xvfb-run, xdotool and
# ImageMagick's import. Usage: scripts/screenshots.sh [SITUATION ...]; without arguments, all of them.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMETRA_BUILD_DIR:-$root/build}
program=$build/lumetra-upgrade
simulator=$root/simulator/dfu-util_simulator.sh
out=${LUMETRA_SHOTS_DIR:-$root/docs}

# Runs inside the virtual display: $1 situation, $2 picture file.
take()
{
    local situation=$1 picture=$2 work
    work=$(mktemp -d)
    trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; rm -rf "$work"' RETURN
    export TMPDIR=$work LUMETRA_SIMULATOR_STATE=$work/simulator
    local mode=(-s) config=m4_old_firmware click=0 until="" times=1 key=""
    case $situation in
    older-firmware) until="entered B2" ;;
    searching) config=no_device until="Starting sm_A" ;;
    done) click=1 until="Situation::Done" ;;
    up-to-date) config=m4_current until="Situation::AlreadyUpToDate" ;;
    verify-failed) config=readback_differs click=1 until="entered B7" ;;
    download-failed) config=download_fails click=1 until="entered B2" times=2 ;;
    restarting) click=1 until="/sig_FwDownloaded" ;;
    not-opened)
        mode=()
        export LD_LIBRARY_PATH=$build/tests/emulator/libusb LUMETRA_EMU_STATE=$work/emulator
        mkdir -p "$work/emulator/dev1"
        echo 3276365D3231 > "$work/emulator/dev1/serial"
        echo open-access > "$work/emulator/dev1/faults"
        until="Boot-loader found but not opened"
        ;;
    two-devices) config=two_devices until="Several boot-loaders attached" ;;
    polling-stopped) key=q until="Trying to stop sm_A" ;;
    blank-otp) config=blank_otp until="entered B9" ;;
    other-product) config=other_product until="entered B8" ;;
    *) echo "unknown situation $situation" >&2; return 2 ;;
    esac
    if ((${#mode[@]})); then
        "$simulator" --dfu-util-command setup_prepared_config "$config" > /dev/null
    fi

    "$program" "${mode[@]}" -l 2> "$work/log" > /dev/null &
    pid=$!
    local window
    window=$(xdotool search --sync --name '^Lumetra Firmware Upgrade Tool$' | head -n 1)
    wait_for() # TEXT [TIMES]: until the log holds the text that often
    {
        for _ in $(seq 300); do
            (($(grep -c -- "$1" "$work/log") >= ${2:-1})) && return 0
            sleep 0.1
        done
        return 1
    }
    if ((click)); then
        wait_for "Download  enabled"
        xdotool mousemove --window "$window" 332 437 click 1
    fi
    [[ -n $key ]] && { wait_for "Starting sm_A"; sleep 1; xdotool key --window "$window" "$key"; }
    wait_for "$until" "$times" || { echo "$situation: \"$until\" not seen" >&2; tail -n 20 "$work/log" >&2; return 1; }
    sleep 0.7 # the window repaints
    import -window "$window" "$work/window.png"
    # The situations differ in the lower half (bar and status line); the README shows two whole windows.
    local part=()
    [[ $situation == older-firmware || $situation == verify-failed || $situation == not-opened ]] || part=(-gravity South -crop 100%x50%+0+0 +repage)
    convert "$work/window.png" "${part[@]}" -dither None -colors 96 "PNG8:$picture"
}

if [[ ${1:-} == --take ]]; then
    take "$2" "$3"
    exit
fi

situations=("$@")
((${#situations[@]})) || situations=(older-firmware searching done up-to-date verify-failed download-failed restarting not-opened
    two-devices polling-stopped blank-otp other-product)
for situation in "${situations[@]}"; do
    picture=$out/window-$situation.png
    [[ $situation == older-firmware ]] && picture=$out/screenshot.png # the README's first picture
    xvfb-run -a -s "-screen 0 1024x700x24" "$0" --take "$situation" "$picture"
    echo "$picture"
done
