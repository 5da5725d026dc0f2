# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a staging directory and checks that everything lands where Debian expects it.
#   cmake -DBUILD_DIR=... -DSTAGE=... -P check_install.cmake
file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${STAGE}/usr"
    RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(expected
    usr/bin/lumetra-upgrade
    usr/share/applications/lumetra-upgrade.desktop
    usr/share/icons/hicolor/scalable/apps/lumetra-upgrade.svg
    usr/lib/udev/rules.d/70-lumetra-dfu.rules
    usr/share/lumetra-upgrade/simulator/dfu-util_simulator.sh
    usr/share/man/man1/lumetra-upgrade.1.gz
    usr/share/metainfo/invalid.lumetra.upgrade.metainfo.xml
    usr/share/doc/lumetra-upgrade/copyright
    usr/share/doc/lumetra-upgrade/changelog.Debian.gz
    usr/share/lintian/overrides/lumetra-upgrade)
foreach(f IN LISTS expected)
    if(NOT EXISTS "${STAGE}/${f}")
        message(FATAL_ERROR "missing after install: ${f}")
    endif()
endforeach()
file(GLOB_RECURSE installed RELATIVE "${STAGE}" "${STAGE}/*")
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "unexpected installed files: ${installed}")
endif()

if(NOT IS_SYMLINK "${STAGE}/usr/bin/lumetra-upgrade")
    execute_process(COMMAND test -x "${STAGE}/usr/bin/lumetra-upgrade" RESULT_VARIABLE notExecutable)
    if(notExecutable)
        message(FATAL_ERROR "the installed program is not executable")
    endif()
endif()

file(READ "${STAGE}/usr/share/applications/lumetra-upgrade.desktop" desktop)
foreach(line "Name=Lumetra Firmware Upgrade Tool" "Exec=lumetra-upgrade" "Icon=lumetra-upgrade" "Type=Application")
    string(FIND "${desktop}" "${line}\n" at)
    if(at LESS 0)
        message(FATAL_ERROR "desktop entry lacks '${line}'")
    endif()
endforeach()
if(NOT desktop MATCHES "\nCategories=[^\n]*(Utility|Development);")
    message(FATAL_ERROR "desktop entry has no Utility or Development category")
endif()

# The manual page's FILES name only files that exist: each installed one, and the working directory, the
# one file the program itself makes on Linux (its one-copy lock is an abstract socket, not a file).
execute_process(COMMAND gzip -dc "${STAGE}/usr/share/man/man1/lumetra-upgrade.1.gz" OUTPUT_VARIABLE manual
                RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "the manual page cannot be read")
endif()
string(REGEX MATCH "\n[.]SH FILES\n.*" files_section "${manual}")
string(REGEX REPLACE "^\n[.]SH FILES\n" "" files_section "${files_section}")
string(REGEX REPLACE "\n[.]SH .*" "" files_section "${files_section}")
string(REGEX MATCHALL "\n[.]I [^\n]*" named "\n${files_section}")
if(NOT named)
    message(FATAL_ERROR "the manual page names no files")
endif()
foreach(entry IN LISTS named)
    string(REGEX REPLACE "^\n[.]I " "" path "${entry}")
    string(REPLACE "\\-" "-" path "${path}")
    if(path STREQUAL "$TMPDIR/upgrade_XXXXXX")
        continue()
    endif()
    if(NOT path MATCHES "^/" OR NOT EXISTS "${STAGE}${path}")
        message(FATAL_ERROR "the manual page names a file that is not installed: ${path}")
    endif()
endforeach()

file(STRINGS "${STAGE}/usr/lib/udev/rules.d/70-lumetra-dfu.rules" rules REGEX "^[^#]")
if(NOT rules MATCHES "ATTRS\\{idVendor\\}==\"0483\"" OR NOT rules MATCHES "ATTRS\\{idProduct\\}==\"df11\""
   OR NOT rules MATCHES "TAG\\+=\"uaccess\"")
    message(FATAL_ERROR "udev rule does not grant access to 0483:df11: ${rules}")
endif()
# The validators of the desktop entry and the AppStream file, where they are installed (Debian:
# desktop-file-utils, appstream); the metadata check stays offline.
foreach(check "desktop-file-validate|usr/share/applications/lumetra-upgrade.desktop"
              "appstreamcli validate --no-net|usr/share/metainfo/invalid.lumetra.upgrade.metainfo.xml")
    string(REPLACE "|" ";" check "${check}")
    list(GET check 0 command)
    list(GET check 1 file)
    separate_arguments(command)
    list(GET command 0 tool)
    find_program(found_${tool} ${tool})
    if(NOT found_${tool})
        message(STATUS "${tool} not installed: ${file} not validated")
        continue()
    endif()
    execute_process(COMMAND ${command} "${STAGE}/${file}" RESULT_VARIABLE failed OUTPUT_VARIABLE out
                    ERROR_VARIABLE out)
    if(failed)
        message(FATAL_ERROR "${tool} rejects ${file}:\n${out}")
    endif()
endforeach()

file(REMOVE_RECURSE "${STAGE}")
