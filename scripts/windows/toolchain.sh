#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds, once, the Windows cross toolchain the program needs, and caches it outside the source tree:
# a static Qt 5 qtbase for MinGW-w64 (core, gui, widgets, the Windows platform plugin), libusb and
# dfu-util.exe with libusb linked in. Later runs find the cache and return at once.
#   LUMETRA_WIN_CACHE  cache folder (default ~/.cache/lumetra-windows)
#   NICE               prefix for the heavy steps (default "nice -n 19")
set -euo pipefail

cache="${LUMETRA_WIN_CACHE:-$HOME/.cache/lumetra-windows}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
nice_cmd=${NICE-nice -n 19}
jobs="${JOBS:-2}"
host=x86_64-w64-mingw32
src="$cache/src"
prefix="$cache/prefix"
qt="$cache/qt5-static"
mkdir -p "$src" "$prefix"

log() { echo "[windows toolchain] $*" >&2; }
stamp() { date +%s; }

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

install_packages() {
    local need=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
    done
    [ ${#need[@]} -eq 0 ] && return 0
    log "installing: ${need[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${need[@]}" >/dev/null
}

# The sources come from the same Debian archive the machine installs from.
enable_sources() {
    if grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ || grep -qs '^deb-src' /etc/apt/sources.list; then
        return 0
    fi
    log "adding deb-src entries for the configured archive"
    local f=/etc/apt/sources.list.d/debian.sources
    if [ -f "$f" ]; then
        sed 's/^Types: deb$/Types: deb-src/' "$f" | $sudo tee /etc/apt/sources.list.d/lumetra-src.sources >/dev/null
    else
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $sudo tee /etc/apt/sources.list.d/lumetra-src.list >/dev/null
    fi
    $sudo apt-get update -qq
}

# Runs the source's configure script, generating it first when the tarball ships none.
run_configure() { # source-folder arguments...
    local dir="$1"
    shift
    [ -x "$dir/configure" ] || (cd "$dir" && autoreconf -fi >/dev/null 2>&1)
    $nice_cmd "$dir/configure" "$@" >configure.log 2>&1 || { tail -n 40 configure.log; exit 1; }
}

fetch_source() { # package folder-glob
    local pkg="$1"
    if ! compgen -G "$src/$2" >/dev/null; then
        log "fetching the source of $pkg"
        (cd "$src" && apt-get source -qq "$pkg" >/dev/null 2>&1 || apt-get source "$pkg")
    fi
    compgen -G "$src/$2" | head -n1
}

build_qt() {
    [ -f "$qt/lib/libQt5Widgets.a" ] && return 0
    local dir t0
    dir="$(fetch_source qtbase-opensource-src 'qtbase-opensource-src-5*/')"
    t0=$(stamp)
    mkdir -p "$qt"
    cd "$qt"
    if [ ! -f Makefile ]; then
        log "configuring qtbase (a few minutes)"
        # Built in place (the prefix is the build folder), so nothing needs installing.
        $nice_cmd "$dir/configure" -prefix "$qt" -extprefix "$qt" -opensource -confirm-license \
            -xplatform win32-g++ -device-option CROSS_COMPILE=$host- \
            -static -static-runtime -release -no-opengl -no-feature-tabletevent \
            -nomake examples -nomake tests \
            -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-freetype -qt-harfbuzz \
            -no-dbus -no-icu -no-feature-vulkan -no-feature-direct2d \
            -no-feature-network -no-feature-sql -no-feature-xml -no-feature-concurrent -no-feature-printer \
            -silent >configure.log 2>&1 || { tail -n 40 configure.log; exit 1; }
        log "configured in $(($(stamp) - t0)) s"
    fi
    log "building qtbase core, gui, widgets and the Windows plugin (about half an hour on 2 cores)"
    $nice_cmd make -j"$jobs" >build.log 2>&1 || { tail -n 40 build.log; exit 1; }
    log "qtbase built in $(($(stamp) - t0)) s"
}

build_libusb() {
    [ -f "$prefix/lib/libusb-1.0.a" ] && return 0
    local dir
    dir="$(fetch_source libusb-1.0 'libusb-1.0-1*/')"
    mkdir -p "$cache/libusb-build"
    cd "$cache/libusb-build"
    log "building libusb"
    run_configure "$dir" --host=$host --prefix="$prefix" --enable-static --disable-shared
    $nice_cmd make -j"$jobs" >build.log 2>&1 && make install >install.log 2>&1 \
        || { tail -n 40 build.log; exit 1; }
}

build_dfu_util() {
    # The stamp: dfu-util.exe carries its manifest (the UTF-8 code page for its arguments and files).
    [ -f "$prefix/lib/libdfu-util-objects.a" ] && [ -f "$prefix/bin/dfu-util.manifested" ] && return 0
    local dir
    dir="$(fetch_source dfu-util 'dfu-util-0*/')"
    rm -rf "$cache/dfu-util-build"
    mkdir -p "$cache/dfu-util-build"
    cd "$cache/dfu-util-build"
    log "building dfu-util.exe"
    local manifest="$root/software/resources/windows/dfu-util.manifest"
    sed "s|@LUMETRA_DFU_UTIL_MANIFEST@|$manifest|" "$root/software/resources/windows/dfu-util.rc.in" >dfu-util.rc
    $host-windres dfu-util.rc -O coff -o dfu-util-manifest.o
    PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" \
        run_configure "$dir" --host=$host --prefix="$prefix" LDFLAGS="-static" \
        LIBS="$cache/dfu-util-build/dfu-util-manifest.o"
    $nice_cmd make -j"$jobs" >build.log 2>&1 && make install >install.log 2>&1 \
        || { tail -n 40 build.log; exit 1; }
    $host-strip "$prefix/bin/dfu-util.exe"
    # The tool without libusb, for the tests that link it with the emulated boot-loader instead.
    rm -f "$prefix/lib/libdfu-util-objects.a"
    (cd src && $host-ar rcs "$prefix/lib/libdfu-util-objects.a" \
        main.o dfu_load.o dfu_util.o dfuse.o dfuse_mem.o dfu.o dfu_file.o quirks.o)
    touch "$prefix/bin/dfu-util.manifested"
}

main() {
    local t0
    t0=$(stamp)
    install_packages g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
        mingw-w64-tools dpkg-dev autoconf automake libtool pkg-config perl python3 make wine64 wine nsis zip
    $sudo update-alternatives --set $host-g++ /usr/bin/$host-g++-posix >/dev/null 2>&1 || true
    $sudo update-alternatives --set $host-gcc /usr/bin/$host-gcc-posix >/dev/null 2>&1 || true
    enable_sources
    build_libusb
    build_dfu_util
    build_qt
    log "toolchain ready in $cache ($(($(stamp) - t0)) s)"
}

main "$@"
