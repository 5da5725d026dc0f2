# SPDX-License-Identifier: GPL-3.0-or-later
# Cross build for 64-bit Windows with MinGW-w64 (posix threads) against the static Qt, libusb and
# dfu-util.exe that scripts/windows/toolchain.sh caches in LUMETRA_WIN_CACHE.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LUMETRA_WIN_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LUMETRA_WIN_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMETRA_WIN_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMETRA_WIN_HOST}-windres)

if(DEFINED ENV{LUMETRA_WIN_CACHE})
    set(LUMETRA_WIN_CACHE "$ENV{LUMETRA_WIN_CACHE}")
else()
    set(LUMETRA_WIN_CACHE "$ENV{HOME}/.cache/lumetra-windows")
endif()
# Passed on to the test projects that try_compile makes.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMETRA_WIN_CACHE)

set(CMAKE_FIND_ROOT_PATH "${LUMETRA_WIN_CACHE}/qt5-static" "${LUMETRA_WIN_CACHE}/prefix" /usr/${LUMETRA_WIN_HOST})
set(CMAKE_PREFIX_PATH "${LUMETRA_WIN_CACHE}/qt5-static")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One executable that needs no DLL besides the system's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and build steps that run a Windows program run it under Wine.
find_program(LUMETRA_WINE NAMES wine64 wine)
if(LUMETRA_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${LUMETRA_WINE}")
endif()
