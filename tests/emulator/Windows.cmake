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
# It carries the embedded tool's manifest (UTF-8 code page), as the shipped one does.
enable_language(RC)
set(LUMETRA_DFU_UTIL_MANIFEST "${CMAKE_SOURCE_DIR}/software/resources/windows/dfu-util.manifest")
configure_file("${CMAKE_SOURCE_DIR}/software/resources/windows/dfu-util.rc.in" "${CMAKE_CURRENT_BINARY_DIR}/dfu-util.rc" @ONLY)
add_executable(dfu_util_emulated "${CMAKE_CURRENT_SOURCE_DIR}/EmulatorLayout.h" "${CMAKE_CURRENT_BINARY_DIR}/dfu-util.rc")
set_target_properties(dfu_util_emulated PROPERTIES
    LINKER_LANGUAGE CXX OUTPUT_NAME dfu-util RUNTIME_OUTPUT_DIRECTORY "${LUMETRA_EMULATED_TOOL_DIR}" AUTOMOC OFF)
target_link_libraries(dfu_util_emulated PRIVATE "${LUMETRA_DFU_UTIL_OBJECTS}" lumetra_usb_emulator)

# The Windows dfu-util against an emulated board under Wine: listing, download with leave, read-back.
add_test(NAME windows_dfu_util_emulated
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/windows_dfu_util.sh" "${LUMETRA_WINE}"
        "$<TARGET_FILE:dfu_util_emulated>" "${CMAKE_CURRENT_BINARY_DIR}/windows_dfu_util")
set_tests_properties(windows_dfu_util_emulated PROPERTIES TIMEOUT 300
    ENVIRONMENT "WINEPREFIX=${LUMETRA_WINEPREFIX};WINEDEBUG=-all")

# The program's whole path under Wine, in a build whose program carries the emulated tool
# (scripts/windows/test.sh configures it with LUMETRA_DFU_UTIL set to the tool built above).
if(LUMETRA_WINDOWS_ENDTOEND)
    add_library(lumetra_emulator_state STATIC EmulatorState.cpp EmulatorState.h EmulatorLayout.h)
    target_include_directories(lumetra_emulator_state PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(lumetra_emulator_state PUBLIC Qt5::Core)
    target_compile_definitions(lumetra_emulator_state PUBLIC
        LUMETRA_EMULATOR_LIBRARY_DIR="" LUMETRA_REAL_DFU_UTIL="${LUMETRA_DFU_UTIL}")

    add_executable(lumetra_upgrade_driver upgrade_driver.cpp)
    target_link_libraries(lumetra_upgrade_driver PRIVATE lumetra_app)
    if(TARGET lumetra_static_plugins)
        target_link_libraries(lumetra_upgrade_driver PRIVATE lumetra_static_plugins)
    endif()
    lumetra_add_test(NAME tst_windowsupgrade SOURCES tst_windowsupgrade.cpp LIBS lumetra_emulator_state
        TIMEOUT 300)
    target_compile_definitions(tst_windowsupgrade PRIVATE
        LUMETRA_UPGRADE_DRIVER="$<TARGET_FILE:lumetra_upgrade_driver>")
    add_dependencies(tst_windowsupgrade lumetra_upgrade_driver)
endif()
