#!/bin/sh
# Stand-in for dfu-util in the worker tests, copied as "dfu-util" into a private directory.
# Answers like dfu-util 0.11 for the one boot-loader described by the files beside it:
#   devices        serials of the attached devices, one a line (missing: nothing attached)
#   otp.bin        the OTP block; flash.bin the flash content
#   fail_otp, fail_upload, fail_download   make that operation fail with exit code 74
#   hold           a listing waits while it exists (and shows "holding" meanwhile)
#   noaccess       a listing reports, on the error channel, a boot-loader it may not open
# Every call is appended to calls.log.
state=$(dirname "$0")
echo "$*" >> "$state/calls.log"
list=0 alt= range= upload= download=
while [ $# -gt 0 ]; do
    case "$1" in
        -l) list=1 ;;
        -a) alt=$2; shift ;;
        -s) range=$2; shift ;;
        -U) upload=$2; shift ;;
        -D) download=$2; shift ;;
    esac
    shift
done
if [ $list = 1 ]; then
    if [ -e "$state/hold" ]; then
        : > "$state/holding"
        while [ -e "$state/hold" ]; do sleep 0.01; done
        rm -f "$state/holding"
    fi
    printf 'dfu-util 0.11\n\nCopyright 2010-2021 Tormod Volden and Stefan Schmidt\n\n'
    [ -e "$state/noaccess" ] && echo 'dfu-util: Cannot open DFU device 0483:df11 found on devnum 9 (LIBUSB_ERROR_ACCESS)' >&2
    [ -f "$state/devices" ] || exit 0
    devnum=5
    while read -r serial; do
        [ -n "$serial" ] || continue
        for entry in '3@Device Feature/0xFFFF0000/01*004 e' '2@OTP Memory /0x1FFF7800/01*512 e,01*016 e' \
                     '1@Option Bytes  /0x1FFFC000/01*016 e' '0@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg'; do
            echo "Found DFU: [0483:df11] ver=2200, devnum=$devnum, cfg=1, intf=0, path=\"1-$devnum\", alt=${entry%%@*}, name=\"@${entry#*@}\", serial=\"$serial\""
        done
        devnum=$((devnum + 1))
    done < "$state/devices"
    exit 0
fi
if [ -n "$upload" ]; then
    if [ "$alt" = 2 ]; then
        [ -e "$state/fail_otp" ] && { echo "dfu-util: Cannot open DFU device 0483:df11"; exit 74; }
        cp "$state/otp.bin" "$upload"
        exit 0
    fi
    [ -e "$state/fail_upload" ] && { echo "dfu-util: Error during upload"; exit 74; }
    head -c "${range#*:}" "$state/flash.bin" > "$upload"
    exit 0
fi
if [ -n "$download" ]; then
    [ -e "$state/fail_download" ] && { echo "dfu-util: Error during download"; exit 74; }
    cp "$download" "$state/flash.bin"
    exit 0
fi
exit 1
