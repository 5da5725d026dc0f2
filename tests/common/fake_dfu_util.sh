#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The tests' stand-in for dfu-util 0.11. FakeDfuUtil (FakeDfuUtil.h) copies it as "dfu-util" into a
# folder and drives it through the files beside it:
#   banner                      what every call prints first
#   attached                    serials of the attached boot-loaders, one a line (none when missing)
#   dev/<serial>/otp.bin        a boot-loader's OTP block; dev/<serial>/flash.bin its flash
#   fault-<operation>           a fault for one operation: version, list, otp, info, readback, download
#       hang          wait until the fault file is removed ("hanging-<operation>" exists meanwhile)
#       sleep <s>     wait s seconds, then answer normally
#       crash         die of SIGSEGV before answering
#       exit <n>      an error on standard error, exit with n before answering
#       status <n>    answer normally, then exit with n
#       noopen        the device cannot be opened (exit 74)
#       nul-first     (list) a NUL byte ahead of the banner
#       noaccess [s]  (list) every boot-loader (or the one with serial s) may not be opened: left out
#                     of the list and reported on standard error, exit code 0 all the same
#       alternates <n> (list) each boot-loader shows n alternate settings instead of its four (the
#                     fifth and later repeat the fourth)
#       garbage       (list, otp) unprintable bytes around the answer; for list, a second device
#                     behind a NUL byte
#       differ        (readback) one byte of the read-back changed
#       extra         (readback) one byte more than asked for
#       nofile        (otp, info, readback) no file written, exit 0
#       nospace       (otp, info, readback) the computer's disk is full: the tool's words for it, exit 74
#       crash-half    (download) half the image written, then SIGSEGV
#       lost          (download) half the image written, then the device is gone (exit 74)
# Like the real tool, "-S <serial>" restricts every operation to the attached boot-loader with that
# serial, a device operation refuses unless exactly one boot-loader is selected, and errors go to
# standard error.
# Call n writes its arguments one a line to call-<n> (and call-<n>.existed when the file after -U was
# there already) and appends "<operation> <serials attached>" to calls.log as it looks at the devices
# (after a hang).
state=$(dirname "$0")
n=$(($(cat "$state/calls" 2>/dev/null || echo 0) + 1))
echo $n > "$state/calls"
: > "$state/call-$n"
for arg in "$@"; do printf '%s\n' "$arg" >> "$state/call-$n"; done

op=other alt= range= upload= image= serial=
while [ $# -gt 0 ]; do
    case "$1" in
        -V) op=version ;;
        -l) op=list ;;
        -a) alt=$2; shift ;;
        -s) range=$2; shift ;;
        -S) serial=$2; shift ;;
        -U) upload=$2; shift ;;
        -D) image=$2; op=download; shift ;;
    esac
    shift
done
if [ -n "$upload" ]; then
    [ -e "$upload" ] && : > "$state/call-$n.existed"
    if [ "$alt" = 2 ]; then op=otp; elif [ "$range" = 0x08000000:2048 ]; then op=info; else op=readback; fi
fi
fault=$(cat "$state/fault-$op" 2>/dev/null)
# A hang lasts until the test removes the fault (or a minute has passed, should the test be gone); the
# devices are looked at when it ends.
if [ "$fault" = hang ]; then
    : > "$state/hanging-$op"
    i=0
    while [ -e "$state/fault-$op" ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i + 1)); done
    rm -f "$state/hanging-$op"
    fault=
fi
attached=$(cat "$state/attached" 2>/dev/null)
echo $op $attached >> "$state/calls.log"
selected=
for s in $attached; do
    [ -z "$serial" ] || [ "$s" = "$serial" ] && selected="$selected $s"
done
[ "$fault" = nul-first ] && printf 'dfu-util 0.11\0\n'
cat "$state/banner"
status=0
case "$fault" in
    "sleep "*) sleep "${fault#sleep }" ;;
    crash) kill -SEGV $$ ;;
    "exit "*) echo "dfu-util: Error during $op" >&2; exit "${fault#exit }" ;;
    "status "*) status=${fault#status } ;;
esac

case $op in
    list)
        # dfu-util puts each device it finds at the head of its list: the last attached comes first.
        devnum=5 reversed=
        for s in $selected; do reversed="$s $reversed"; done
        for s in $reversed; do
            if [ "$fault" = noaccess ] || [ "$fault" = "noaccess $s" ]; then
                echo "dfu-util: Cannot open DFU device 0483:df11 found on devnum $devnum (LIBUSB_ERROR_ACCESS)" >&2
                devnum=$((devnum + 1))
                continue
            fi
            setting=3
            case "$fault" in "alternates "*) setting=$((${fault#alternates } - 1)) ;; esac
            while [ $setting -ge 0 ]; do
                case $setting in
                    0) name='Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg' ;;
                    1) name='Option Bytes  /0x1FFFC000/01*016 e' ;;
                    2) name='OTP Memory /0x1FFF7800/01*512 e,01*016 e' ;;
                    *) name='Device Feature/0xFFFF0000/01*004 e' ;;
                esac
                [ "$fault" = garbage ] && printf '\377\376\033[7m\001 garbage\r\n'
                printf 'Found DFU: [0483:df11] ver=2200, devnum=%s, cfg=1, intf=0, path="1-%s", alt=%s, name="@%s", serial="%s"\n' \
                    $devnum $devnum $setting "$name" "$s"
                setting=$((setting - 1))
            done
            devnum=$((devnum + 1))
        done
        if [ "$fault" = garbage ]; then
            printf '\0'
            for a in 3 2 1 0; do printf 'Found DFU: [0483:df11] ver=2200, alt=%s, serial="0BADF00D"\n' $a; done
        fi
        exit $status ;;
    version | other) exit $status ;;
esac

set -- $selected
[ $# = 0 ] && { echo "dfu-util: No DFU capable USB device available" >&2; exit 74; }
[ $# -gt 1 ] && { printf '%s\n\n' "dfu-util: More than one DFU capable USB device found! Try \`--list' and specify the serial number or disconnect all but one device" >&2; exit 74; }
echo "Opening DFU capable USB device..."
[ "$fault" = noopen ] && { echo "dfu-util: Cannot open DFU device 0483:df11" >&2; exit 74; }
dev="$state/dev/$1"
case $op in
    otp | info | readback)
        [ "$fault" = nofile ] && exit 0
        if [ "$fault" = nospace ]; then
            size=${range#*:}
            [ "$size" -gt 2048 ] && size=2048
            echo "dfu-util: Could not write $size bytes to file 3: No space left on device" >&2
            exit 74
        fi
        if [ $op = otp ] && [ "$fault" = garbage ]; then
            printf 'Opening\0\377\376garbage\n'
            { printf 'G\0\377\001'; yes garbage; } | head -c 512 > "$upload" || exit 73
            exit 0
        fi
        if [ $op = otp ]; then
            cp "$dev/otp.bin" "$upload" || exit 73
        else
            head -c "${range#*:}" "$dev/flash.bin" > "$upload" || exit 73
        fi
        [ "$fault" = differ ] && printf '\125' | dd of="$upload" bs=1 seek=100 conv=notrunc 2>/dev/null
        [ "$fault" = extra ] && printf 'x' >> "$upload"
        echo "Upload done." ;;
    download)
        if [ "$fault" = crash-half ] || [ "$fault" = lost ]; then
            half=$(($(wc -c < "$image") / 2))
            { head -c $half "$image"; tail -c +$((half + 1)) "$dev/flash.bin"; } > "$dev/flash.new"
            mv "$dev/flash.new" "$dev/flash.bin"
            [ "$fault" = crash-half ] && kill -SEGV $$
            grep -vx "$1" "$state/attached" > "$state/attached.new"
            mv "$state/attached.new" "$state/attached"
            echo "dfu-util: Error during download get_status" >&2
            exit 74
        fi
        cp "$image" "$dev/flash.bin" || exit 74
        echo "Download done." ;;
esac
exit $status
