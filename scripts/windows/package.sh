#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows packages from build-windows/lumetra-upgrade.exe (scripts/windows/build.sh makes it): an
# NSIS installer and a zip of the same files, in build-windows/package/.
#   package.sh [EXE]   EXE: the program to package (default build-windows/lumetra-upgrade.exe)
#   LUMETRA_SIGN_PKCS12         a code-signing certificate with its key (PKCS#12): the program and the
#                               installer are signed with it (osslsigncode)
#   LUMETRA_SIGN_PASSWORD_FILE  the file that holds its password (never given on a command line)
set -euo pipefail
cd "$(dirname "$0")/../.."
exe="${1:-build-windows/lumetra-upgrade.exe}"
[ -f "$exe" ] || { echo "No $exe: run scripts/windows/build.sh first" >&2; exit 1; }
for tool in makensis zip osslsigncode; do
    command -v $tool >/dev/null || { echo "Installing nsis, zip and osslsigncode"; apt-get install -y -qq nsis zip osslsigncode >/dev/null; break; }
done
version=$(sed -n 's/^project(LumetraUpgrade VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
out="$PWD/build-windows/package"
stage="$out/lumetra-upgrade-$version-windows"
rm -rf "$out"
mkdir -p "$stage"
cp "$exe" "$stage/lumetra-upgrade.exe"
# The build keeps its symbols for debugging; users get the program without them (about 19 MB, not 33).
x86_64-w64-mingw32-strip "$stage/lumetra-upgrade.exe"
sign() { # file
    [ -n "${LUMETRA_SIGN_PKCS12:-}" ] || return 0
    local pass=()
    [ -n "${LUMETRA_SIGN_PASSWORD_FILE:-}" ] && pass=(-readpass "$LUMETRA_SIGN_PASSWORD_FILE")
    osslsigncode sign -pkcs12 "$LUMETRA_SIGN_PKCS12" "${pass[@]}" -h sha256 \
        -n "Lumetra Firmware Upgrade Tool" -in "$1" -out "$1.signed" >/dev/null
    mv "$1.signed" "$1"
    echo "Signed $1"
}
sign "$stage/lumetra-upgrade.exe"
# Windows text files: CR LF line ends.
sed 's/$/\r/' LICENSE > "$stage/LICENSE.txt"
sed 's/$/\r/' packaging/windows/NOTICES.txt > "$stage/NOTICES.txt"
icon="$(cd "$(dirname "$exe")" && pwd)/software/lumetra-upgrade.ico"
[ -f "$icon" ] || { echo "No $icon: run scripts/windows/build.sh first" >&2; exit 1; }
makensis -V2 -DSOURCE_DIR="$stage" -DVERSION="$version" -DICON="$icon" \
    -DOUTPUT="$out/lumetra-upgrade-$version-setup.exe" packaging/windows/lumetra-upgrade.nsi
sign "$out/lumetra-upgrade-$version-setup.exe"
(cd "$out" && zip -q -r "lumetra-upgrade-$version-windows.zip" "$(basename "$stage")")
echo "Made $out/lumetra-upgrade-$version-setup.exe and $out/lumetra-upgrade-$version-windows.zip"
