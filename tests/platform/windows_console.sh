#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window program's answers on a console under Wine: --help, --version and a wrong option, started by
# cmd and by "start /b /wait" from a batch file, print where the console shows them and end with the
# documented status (0, 0, 2).
#   windows_console.sh WINE PROGRAM.EXE WORK-FOLDER   (WINEPREFIX: a prefix of the caller's)
set -euo pipefail
wine=$1 program=$2 work=$3
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work"
mkdir -p "$work"
cp "$program" "$work/lumetra-upgrade.exe"
cd "$work"

check() { # expected-status expected-text arguments...
    local expected=$1 text=$2
    shift 2
    local status=0
    "$wine" cmd /c lumetra-upgrade.exe "$@" >out.txt 2>&1 </dev/null || status=$?
    [ "$status" = "$expected" ] || fail "cmd /c lumetra-upgrade.exe $*: status $status, not $expected"
    tr -d '\r' <out.txt | grep -qF -- "$text" || fail "cmd /c lumetra-upgrade.exe $*: no \"$text\" in: $(head -c 300 out.txt)"

    printf '@echo off\r\nstart /b /wait "" lumetra-upgrade.exe %s\r\necho status=%%errorlevel%%\r\n' "$*" >run.bat
    "$wine" cmd /c run.bat >out.txt 2>&1 </dev/null || true
    tr -d '\r' <out.txt | grep -qx "status=$expected" \
        || fail "start /wait lumetra-upgrade.exe $*: $(tr -d '\r' <out.txt | grep status= || echo no status)"
    tr -d '\r' <out.txt | grep -qF -- "$text" || fail "start /wait lumetra-upgrade.exe $*: no \"$text\""
    echo "PASS: $* -> $expected"
}

check 0 "Usage: lumetra-upgrade" --help
check 0 "Embedded dfu-util:" --version
check 2 "lumetra-upgrade: Unknown option 'bogus'." --bogus
