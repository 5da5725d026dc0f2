#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds the Windows program and its tests (scripts/windows/build.sh) and runs the tests under
# Wine on a virtual display: the records, the tool's progress, the platform layer, the Windows dfu-util
# against the emulated boot-loader, and the program's whole upgrade, for which a second build
# (build-windows/endtoend) gives the driver build of the program the dfu-util.exe that is linked with the
# emulated boot-loader. Then it makes the packages and runs the installer and the uninstaller. Extra
# arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
scripts/windows/build.sh

endtoend="$root/build-windows/endtoend"
LUMETRA_WIN_BUILD_DIR="$endtoend" LUMETRA_WIN_TARGETS=tst_windowsupgrade scripts/windows/build.sh \
    -DLUMETRA_DFU_UTIL="$root/build-windows/tests/emulator/emulated/dfu-util.exe" -DLUMETRA_WINDOWS_ENDTOEND=ON

status=0
(cd build-windows && xvfb-run -a ctest --output-on-failure --timeout 300 "$@") || status=1
(cd "$endtoend" && xvfb-run -a ctest --output-on-failure --timeout 300 -R tst_windowsupgrade "$@") || status=1

# The packages, signed with a code-signing certificate made for this run (its key never leaves the
# build folder), their signatures checked, and the installer run as an administrator would run it.
signing="$root/build-windows/signing"
rm -rf "$signing"
mkdir -p "$signing"
head -c 24 /dev/urandom | base64 >"$signing/password"
openssl req -x509 -newkey rsa:3072 -sha256 -days 2 -nodes -subj "/CN=Lumetra test signing" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$signing/key.pem" -out "$signing/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$signing/key.pem" -in "$signing/cert.pem" -out "$signing/cert.p12" \
    -passout "file:$signing/password"
LUMETRA_SIGN_PKCS12="$signing/cert.p12" LUMETRA_SIGN_PASSWORD_FILE="$signing/password" scripts/windows/package.sh
for signed in build-windows/package/*-setup.exe build-windows/package/*-windows/lumetra-upgrade.exe; do
    osslsigncode verify -CAfile "$signing/cert.pem" -in "$signed" >"$signing/verify.log" 2>&1 \
        && echo "PASS: signature of $(basename "$signed") verified" \
        || { echo "FAIL: signature of $signed"; tail -n 5 "$signing/verify.log"; status=1; }
done
wine=$(sed -n 's/^LUMETRA_WINE:FILEPATH=//p' build-windows/CMakeCache.txt)
setup=(build-windows/package/*-setup.exe)
WINEPREFIX="$root/build-windows/installer-prefix" WINEDEBUG=-all xvfb-run -a \
    bash packaging/windows/check_installer.sh "$wine" "${setup[0]}" || status=1
exit $status
