#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The installer under Wine, silently as an administrator would run it: it puts the program, its licence,
# notices and uninstaller into Program Files, the Start-menu entry and the uninstall entry in place; the
# installed program answers --version; the uninstaller takes all of it away again.
#   check_installer.sh WINE SETUP.EXE   (WINEPREFIX: a prefix of the caller's)
set -euo pipefail
wine=$1 setup=$2
fail() { echo "FAIL: $*"; exit 1; }
drive="${WINEPREFIX:?}/drive_c"
folder="$drive/Program Files/Lumetra Firmware Upgrade Tool"
link="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Lumetra Firmware Upgrade Tool.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\LumetraFirmwareUpgradeTool'

"$wine" "$setup" /S
for file in lumetra-upgrade.exe LICENSE.txt NOTICES.txt uninstall.exe; do
    [ -f "$folder/$file" ] || fail "$file not installed"
done
[ -f "$link" ] || fail "no Start-menu entry"
"$wine" reg query "$key" /v UninstallString >/dev/null 2>&1 || fail "no uninstall entry"
"$wine" "$folder/lumetra-upgrade.exe" --version | tr -d '\r' | grep -q '^lumetra-upgrade ' \
    || fail "the installed program does not answer --version"
echo "PASS: installed: program, licence, notices, Start-menu entry, uninstall entry"

# The uninstaller copies itself away and returns at once: its work is awaited.
"$wine" "$folder/uninstall.exe" /S
for _ in $(seq 120); do
    [ -e "$folder" ] || break
    sleep 0.5
done
[ ! -e "$folder" ] || fail "files left behind: $(ls "$folder")"
[ ! -e "$link" ] || fail "Start-menu entry left behind"
! "$wine" reg query "$key" >/dev/null 2>&1 || fail "uninstall entry left behind"
echo "PASS: uninstalled without a trace"
