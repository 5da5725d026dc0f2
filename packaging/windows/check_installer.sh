#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The installer under Wine, silently as an administrator would run it: it puts the program, its licence,
# notices and uninstaller into Program Files, the Start-menu entry and the uninstall entry in place; the
# installed program answers --version; while it runs, neither installer nor uninstaller goes ahead; the
# uninstaller takes all of it away again. The USB driver section, checked in a silent install, runs the
# program's --install-usb-driver: under Wine, which makes no catalog, it fails at that step with a reason
# (the installer then ends with 4, the program installed) and leaves the INF in the driver folder.
#   check_installer.sh WINE SETUP.EXE   (WINEPREFIX: a prefix of the caller's)
set -euo pipefail
wine=$1 setup=$2
fail() { echo "FAIL: $*"; exit 1; }
drive="${WINEPREFIX:?}/drive_c"
folder="$drive/Program Files/Lumetra Firmware Upgrade Tool"
link="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Lumetra Firmware Upgrade Tool.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\LumetraFirmwareUpgradeTool'

status=0
"$wine" "$setup" /S || status=$?
[ "$status" = 4 ] || fail "the silent install ended with $status, not 4 (installed, the USB driver not)"
for file in lumetra-upgrade.exe LICENSE.txt NOTICES.txt uninstall.exe; do
    [ -f "$folder/$file" ] || fail "$file not installed"
done
[ -f "$link" ] || fail "no Start-menu entry"
"$wine" reg query "$key" /v UninstallString >/dev/null 2>&1 || fail "no uninstall entry"
"$wine" "$folder/lumetra-upgrade.exe" --version | tr -d '\r' | grep -q '^lumetra-upgrade ' \
    || fail "the installed program does not answer --version"
echo "PASS: installed: program, licence, notices, Start-menu entry, uninstall entry"

# The driver step ran from the installed program and stopped at the catalog, cleanly.
[ -f "$folder/driver/lumetra-m4-dfu.inf" ] || fail "the USB driver section did not run the program's install"
[ ! -e "$folder/driver/lumetra-m4-dfu.cdf" ] || fail "the catalog definition was left behind"
status=0
answer=$("$wine" "$folder/lumetra-upgrade.exe" --install-usb-driver 2>&1 | tr -d '\r') || status=$?
[ "$status" = 1 ] || fail "--install-usb-driver under Wine ended with $status, not 1"
grep -q '^lumetra-upgrade: the USB driver was not installed: .*catalog' <<<"$answer" \
    || fail "--install-usb-driver gives no reason at the catalog step: $answer"
echo "PASS: the USB driver section ran: INF in place, the catalog step Wine lacks fails with a reason"

# A running copy: neither a reinstall over it nor an uninstall may go ahead (silently: exit status 3),
# and nothing of the installed program is touched.
log="${WINEPREFIX}/running-copy.log"
"$wine" "$folder/lumetra-upgrade.exe" -l 2>"$log" &
running=$!
for _ in $(seq 120); do
    grep -q "Window shows" "$log" 2>/dev/null && break
    sleep 0.5
done
grep -q "Window shows" "$log" || fail "the installed program did not start: $(tail -c 500 "$log")"
status=0
"$wine" "$setup" /S || status=$?
[ "$status" = 3 ] || fail "a reinstall over a running copy ended with $status, not 3"
# In place (_?=, which must stand unquoted at the end of the command line: a batch file keeps it so), so
# that its exit status is the uninstaller's own.
printf '@"C:\\Program Files\\Lumetra Firmware Upgrade Tool\\uninstall.exe" /S _?=C:\\Program Files\\Lumetra Firmware Upgrade Tool\r\n@exit /b %%errorlevel%%\r\n' \
    >"$drive/uninstall-in-place.bat"
status=0
"$wine" cmd /c 'C:\uninstall-in-place.bat' || status=$?
[ "$status" = 3 ] || fail "an uninstall while a copy runs ended with $status, not 3"
for file in lumetra-upgrade.exe LICENSE.txt NOTICES.txt uninstall.exe; do
    [ -f "$folder/$file" ] || fail "$file removed while the program ran"
done
"$wine" reg query "$key" /v UninstallString >/dev/null 2>&1 || fail "uninstall entry removed while the program ran"
"$wine" reg query "$key" /v Publisher 2>/dev/null | grep -q Lumetra || fail "the uninstall entry names no publisher"
"$wine" reg query "$key" /v EstimatedSize >/dev/null 2>&1 || fail "the uninstall entry gives no size"
kill "$running" 2>/dev/null || true
wineserver -k 2>/dev/null || true
wait "$running" 2>/dev/null || true
echo "PASS: a running copy stops the installer and the uninstaller (status 3), nothing removed"

# The uninstaller copies itself away and returns at once: its work is awaited.
"$wine" "$folder/uninstall.exe" /S
for _ in $(seq 120); do
    [ -e "$folder" ] || break
    sleep 0.5
done
[ ! -e "$folder" ] || fail "files left behind: $(ls -R "$folder")"
[ ! -e "$link" ] || fail "Start-menu entry left behind"
! "$wine" reg query "$key" >/dev/null 2>&1 || fail "uninstall entry left behind"
echo "PASS: uninstalled without a trace"
