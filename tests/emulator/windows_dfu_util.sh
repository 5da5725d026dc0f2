#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows dfu-util (linked with the emulated boot-loader) under Wine: it lists the board, downloads
# an image with leave, and reads back exactly what the emulated flash holds.
#   windows_dfu_util.sh WINE DFU-UTIL.EXE WORK-FOLDER
set -euo pipefail
wine=$1 tool=$2 work=$3
rm -rf "$work"
mkdir -p "$work/state/dev1"
echo 3276365D3231 > "$work/state/dev1/serial"
echo 0 > "$work/state/dev1/reappear_ms"
export LUMETRA_EMU_STATE="Z:$work/state"
head -c 70000 /dev/urandom > "$work/image.bin"
fail() { echo "FAIL: $*"; exit 1; }
run() { "$wine" "$tool" "$@" 2>&1 | tr -d '\r'; }

listing=$(run -d 0483 -l)
[ "$(grep -c '^Found DFU: \[0483:df11\] ver=2200.*serial="3276365D3231"' <<<"$listing")" -eq 4 ] \
    || fail "listing: $listing"
echo "PASS: listing shows the board's four alternate settings"

download=$(run -d 0483 -a 0 -s 0x08000000:leave -D "Z:$work/image.bin" -S 3276365D3231)
grep -q '^File downloaded successfully' <<<"$download" || fail "download: $download"
cmp <(head -c 70000 "$work/state/dev1/flash.bin") "$work/image.bin" || fail "flash differs from the image"
echo "PASS: download with leave, the emulated flash equals the image"

rm -f "$work/state/dev1/away_until"
upload=$(run -d 0483 -a 0 -s 0x08000000:70000 -U "Z:$work/back.bin" -S 3276365D3231)
grep -q '^Upload done' <<<"$upload" || fail "upload: $upload"
cmp "$work/back.bin" "$work/image.bin" || fail "read-back differs"
echo "PASS: read-back equals the image"
echo "3 passed, 0 failed"
