# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows build: the emulated boot-loader is linked into a test dfu-util.exe in place of libusb
# (dfu-util's own objects come from the toolchain cache), and that tool runs under Wine.
find_path(LUMETRA_LIBUSB_INCLUDE_DIR libusb.h PATH_SUFFIXES libusb-1.0)
find_library(LUMETRA_DFU_UTIL_OBJECTS dfu-util-objects)
if(NOT LUMETRA_LIBUSB_INCLUDE_DIR OR NOT LUMETRA_DFU_UTIL_OBJECTS OR NOT LUMETRA_WINE)
    message(STATUS "libusb.h, dfu-util's objects or Wine missing: the emulated boot-loader is not built")
    return()
endif()

add_library(lumetra_usb_emulator STATIC
    EmulatorLayout.h WindowsFiles.h
    DeviceFolder.cpp DeviceFolder.h
    DfuseBootloader.cpp DfuseBootloader.h
    LibusbApi.cpp LibusbDeclarations.h
)
target_include_directories(lumetra_usb_emulator PUBLIC "${LUMETRA_LIBUSB_INCLUDE_DIR}")
set_target_properties(lumetra_usb_emulator PROPERTIES AUTOMOC OFF)

# dfu-util's main() lives in the archive: the C runtime's reference to it pulls it in.
set(LUMETRA_EMULATED_TOOL_DIR "${CMAKE_CURRENT_BINARY_DIR}/emulated")
add_executable(dfu_util_emulated "${CMAKE_CURRENT_SOURCE_DIR}/EmulatorLayout.h")
set_target_properties(dfu_util_emulated PROPERTIES
    LINKER_LANGUAGE CXX OUTPUT_NAME dfu-util RUNTIME_OUTPUT_DIRECTORY "${LUMETRA_EMULATED_TOOL_DIR}" AUTOMOC OFF)
target_link_libraries(dfu_util_emulated PRIVATE "${LUMETRA_DFU_UTIL_OBJECTS}" lumetra_usb_emulator)

# The Windows dfu-util against an emulated board under Wine: listing, download with leave, read-back.
add_test(NAME windows_dfu_util_emulated
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/windows_dfu_util.sh" "${LUMETRA_WINE}"
        "$<TARGET_FILE:dfu_util_emulated>" "${CMAKE_CURRENT_BINARY_DIR}/windows_dfu_util")
set_tests_properties(windows_dfu_util_emulated PROPERTIES TIMEOUT 300
    ENVIRONMENT "WINEPREFIX=${LUMETRA_WINEPREFIX};WINEDEBUG=-all")
