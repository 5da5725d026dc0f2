#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the pictures of the window that docs/ and the README show, one for each situation the window can
# be in, each on a virtual display of its own: the program runs in simulator mode, or in real-device mode
# against the emulated boot-loader (tests/emulator) where the simulator has no such board, and some
# situations need something done while it runs (a click, a key, a board swapped or taken away, a byte of
# the unpacked image changed). Needs a build (scripts/build.sh), xvfb-run, xdotool and ImageMagick.
# Usage: scripts/screenshots.sh [SITUATION ...]; without arguments, all of them.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMETRA_BUILD_DIR:-$root/build}
program=$build/lumetra-upgrade
simulator=$root/simulator/dfu-util_simulator.sh
out=${LUMETRA_SHOTS_DIR:-$root/docs}

# Runs inside the virtual display: $1 situation, $2 picture file.
# shellcheck disable=SC2317 # finish() runs from the trap, the steps' commands by name
take()
{
    local situation=$1 picture=$2 work device="" pid=""
    work=$(mktemp -d)
    trap 'finish' RETURN
    finish()
    {
        # The program, then what it started (a transfer still running, a tool that hangs in the emulator).
        local child hung
        if [[ -n $pid ]]; then
            for child in $(ps -o pid= --ppid "$pid"); do kill "$child" 2>/dev/null || true; done
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
        for hung in "$work"/emulator/*/hung; do
            [[ -f $hung ]] && { kill "$(cat "$hung")" 2>/dev/null || true; }
        done
        rm -rf "$work"
    }
    export TMPDIR=$work LUMETRA_SIMULATOR_STATE=$work/simulator
    # steps: pairs of a log text to wait for and what to do then ("click", "key K" or a command).
    local mode=(-s) config=m4_old_firmware until="" times=1 steps=() settle=0.7
    local install=("Download  enabled" click) service=("entered B9" "key a" "Download  enabled" click)
    simulate() # CONFIG: the simulated hardware changes while the program runs
    {
        "$simulator" --dfu-util-command setup_prepared_config "$1" > /dev/null
    }
    emulate() # SERIAL [FAULT] [REVISION]: the program in real-device mode against one emulated boot-loader
    {
        mode=()
        export LD_LIBRARY_PATH=$build/tests/emulator/libusb LUMETRA_EMU_STATE=$work/emulator
        export LUMETRA_SYSFS_ROOT=$work/emulator/sysfs
        local bus=$LUMETRA_SYSFS_ROOT/bus/usb/devices/1-1
        device=$work/emulator/dev1
        mkdir -p "$device" "$bus"
        echo 0483 > "$bus/idVendor"
        echo df11 > "$bus/idProduct"
        # A Lumetra M4 identity record at the start of an otherwise erased OTP area (512 + 16 lock bytes).
        { printf '\x11\x47\x23\x01\x24\xff\xff\xff' && head -c 8 /dev/zero && head -c 512 /dev/zero | tr '\0' '\377'; } > "$device/otp.bin"
        "$build/tools/make_demo_firmware" "$device/flash.bin" "${3:-2.0.0}" > /dev/null
        [[ -n ${2:-} ]] && echo "$2" > "$device/faults"
        printf '%s\n' "$1" > "$device/serial"
    }
    add_fault() # FAULT...: one more fault line for the emulated boot-loader
    {
        echo "$*" >> "$device/faults"
    }
    second_board() # another emulated M4 with older firmware is connected
    {
        local other=$work/emulator/dev2
        mkdir -p "$other"
        cp "$device/otp.bin" "$other/otp.bin"
        "$build/tools/make_demo_firmware" "$other/flash.bin" 2.0.0 > /dev/null
        echo 2063365B4D33 > "$other/serial"
    }
    damage_image() # one byte of the program's unpacked firmware image changes
    {
        local image
        image=$(find "$work" -name firmware.bin -not -path "$work/simulator/*" | head -n 1)
        chmod u+w "$image"
        printf '\125' | dd of="$image" bs=1 seek=16384 conv=notrunc status=none
    }
    case $situation in
    older-firmware) until="entered B2" ;;
    searching) config=no_device until="Starting sm_A" ;;
    identifying) emulate 3276365D3232 "hang upload"; until="Situation::Identifying\b" ;;
    unreadable) config=identify_fails until="Situation::Unreadable\b" ;;
    not-opened) emulate 3276365D3231 open-access; until="Boot-loader found but not opened" ;;
    two-devices) config=two_devices until="Several boot-loaders attached" ;;
    unusable-serial) emulate SERIAL-1; until="Situation::UnusableSerial\b" ;;
    other-kind-bootloader)
        # A boot-loader that lists three alternate settings instead of four.
        emulate 3276365D3236
        echo 3 > "$device/alternates"
        until="Situation::UnexpectedBootloader\b"
        ;;
    tool-cannot-run)
        # The unpacked dfu-util does not start: the library it needs is damaged.
        mode=()
        mkdir -p "$work/broken"
        : > "$work/broken/libusb-1.0.so.0"
        export LD_LIBRARY_PATH=$work/broken
        until="Situation::ToolCannotRun\b"
        ;;
    polling-stopped) steps=("Starting sm_A" "key q") until="Trying to stop sm_A" ;;
    image-damaged) steps=("Download  enabled" damage_image "${install[@]}") until="Situation::ImageDamaged\b" ;;
    unknown-revision) config=m4_erased_flash until="Situation::UnknownRevision\b" ;;
    newer-on-board) emulate 3276365D3233 "" 2.10.0; until="Situation::NewerOnBoard\b" ;;
    other-product) config=other_product until="entered B8" ;;
    blank-otp) config=blank_otp until="entered B9" ;;
    installing) steps=("${install[@]}") until="Situation::Installing\b" settle=2.5 ;;
    restarting) steps=("${install[@]}") until="/sig_FwDownloaded" ;;
    restart-overdue)
        export LUMETRA_SIM_REAPPEAR_MS=600000
        steps=("${install[@]}") until="Situation::RestartOverdue\b"
        ;;
    install-error-away)
        # The tool reports an error after the leave request, and the device stays away.
        emulate 3276365D3234 leave-status
        echo 600000 > "$device/reappear_ms"
        steps=("${install[@]}") until="Situation::InstallErrorAway\b"
        ;;
    download-failed) config=download_fails steps=("${install[@]}") until="entered B2" times=2 ;;
    install-did-not-take) emulate 3276365D3235 skip-erase; steps=("${install[@]}") until="Situation::InstallDidNotTake\b" ;;
    other-board-after-install)
        # The written board stays away; one that already has the image is connected instead.
        export LUMETRA_SIM_REAPPEAR_MS=600000
        steps=("${install[@]}" "/sig_FwDownloaded" "simulate m4_current") until="Situation::OtherBoardAfterInstall\b"
        ;;
    other-board-after-failed-install)
        # The board drops off the bus half way through its download and stays away; another M4 instead.
        emulate 3276365D3236 "vanish 0x08004000"
        echo 600000 > "$device/reappear_ms"
        steps=("${install[@]}" "/sig_FwDownloaded" second_board) until="Situation::OtherBoardAfterFailedInstall\b"
        ;;
    checking-after-failed-install)
        # The board drops off half way and comes back reporting the new version; its read-back hangs, so
        # that the check stays in view.
        emulate 3276365D3237 "vanish 0x08004000"
        steps=("${install[@]}" "/sig_FwDownloaded" "add_fault hang upload 0x08008000")
        until="Situation::CheckingAfterFailedInstall\b" settle=2
        ;;
    checking)
        export LUMETRA_SIM_UPLOAD_MS=20000
        steps=("${install[@]}") until="Situation::Checking\b" settle=4
        ;;
    service-checking)
        export LUMETRA_SIM_UPLOAD_MS=20000
        config=blank_otp steps=("${service[@]}") until="Situation::ServiceChecking\b" settle=2
        ;;
    checking-up-to-date) export LUMETRA_SIM_UPLOAD_MS=20000; config=m4_current until="Situation::CheckingUpToDate\b" settle=2 ;;
    done) steps=("${install[@]}") until="Situation::Done\b" ;;
    service-done) config=blank_otp steps=("${service[@]}") until="Situation::ServiceDone\b" ;;
    up-to-date) config=m4_current until="Situation::AlreadyUpToDate\b" ;;
    verify-failed) config=readback_differs steps=("${install[@]}") until="entered B7" ;;
    check-could-not-run) config=readback_fails steps=("${install[@]}") until="Situation::CheckCouldNotRun\b" ;;
    check-dropped)
        # The read-back fails, and the board goes away before it could be checked.
        config=readback_fails
        steps=("${install[@]}" "Situation::CheckCouldNotRun\b" "simulate no_device") until="Situation::CheckDropped\b"
        ;;
    *) echo "unknown situation $situation" >&2; return 2 ;;
    esac
    if ((${#mode[@]})); then
        simulate "$config"
    fi

    "$program" "${mode[@]}" -l 2> "$work/log" > /dev/null &
    pid=$!
    local window
    window=$(xdotool search --sync --name '^Lumetra Firmware Upgrade Tool$' | head -n 1)
    wait_for() # TEXT [TIMES]: until the log holds the text (a basic regular expression) that often
    {
        for _ in $(seq 600); do
            (($(grep -c -- "$1" "$work/log") >= ${2:-1})) && return 0
            sleep 0.1
        done
        echo "$situation: \"$1\" not seen" >&2
        tail -n 20 "$work/log" >&2
        return 1
    }
    local i action
    for ((i = 0; i + 1 < ${#steps[@]}; i += 2)); do
        wait_for "${steps[i]}" || return 1
        action=${steps[i + 1]}
        case $action in
        click) xdotool mousemove --window "$window" 332 437 click 1 ;;
        key\ *) sleep 1; xdotool key --window "$window" "${action#key }" ;;
        *) $action ;;
        esac
    done
    wait_for "$until" "$times" || return 1
    sleep "$settle" # the window repaints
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
((${#situations[@]})) || situations=(older-firmware searching identifying unreadable not-opened two-devices
    unusable-serial other-kind-bootloader tool-cannot-run polling-stopped image-damaged unknown-revision newer-on-board other-product
    blank-otp installing restarting restart-overdue install-error-away download-failed install-did-not-take
    other-board-after-install checking service-checking checking-up-to-date "done" service-done up-to-date
    verify-failed check-could-not-run check-dropped other-board-after-failed-install checking-after-failed-install)
for situation in "${situations[@]}"; do
    picture=$out/window-$situation.png
    [[ $situation == older-firmware ]] && picture=$out/screenshot.png # the README's first picture
    xvfb-run -a -s "-screen 0 1024x700x24" "$0" --take "$situation" "$picture"
    echo "$picture"
done
