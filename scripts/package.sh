#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package in build-package/. The packaged program finds its simulator script in
# /usr/share/lumetra-upgrade/simulator, where the package installs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
generator=()
command -v ninja >/dev/null && [ ! -f build-package/CMakeCache.txt ] && generator=(-G Ninja)
cmake -S . -B build-package "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DLUMETRA_BUILD_TESTS=OFF \
    -DLUMETRA_SIMULATOR_DIR=/usr/share/lumetra-upgrade/simulator >/dev/null
cmake --build build-package --parallel "$(nproc)"
(cd build-package && cpack -G DEB >/dev/null)
ls build-package/*.deb
