# SPDX-License-Identifier: GPL-3.0-or-later
# Runs clang-format --dry-run -Werror over the project's C++ sources. Prints "SKIPPED:" (the test then
# counts as skipped) where clang-format 14 is not installed: other versions format differently.
# Files named in awaiting-sweep.txt (one path a line, relative to the source tree), if it exists, are
# left out until the one formatting commit that formats them and removes the list.
#   cmake -DSOURCE_DIR=... -P check_format.cmake
find_program(clang_format NAMES clang-format-14 clang-format)
if(NOT clang_format)
    message("SKIPPED: clang-format is not installed (Debian: clang-format)")
    return()
endif()
execute_process(COMMAND "${clang_format}" --version OUTPUT_VARIABLE version)
if(NOT version MATCHES "version 14\\.")
    message("SKIPPED: ${version} is not clang-format 14, which the project's formatting is made with")
    return()
endif()

set(files)
foreach(folder software tests tools bench fuzz)
    file(GLOB_RECURSE found RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h")
    list(APPEND files ${found})
endforeach()
if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/awaiting-sweep.txt")
    file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/awaiting-sweep.txt" awaiting REGEX "^[^#]")
    list(REMOVE_ITEM files ${awaiting})
endif()
if(NOT files)
    message(FATAL_ERROR "no sources found under ${SOURCE_DIR}")
endif()

execute_process(COMMAND "${clang_format}" --dry-run -Werror ${files} WORKING_DIRECTORY "${SOURCE_DIR}"
                RESULT_VARIABLE failed ERROR_VARIABLE out)
if(failed)
    # One line a file; clang-format --dry-run <file> shows the places.
    string(REGEX MATCHALL "[^\n]+:[0-9]+:[0-9]+: error" places "${out}")
    list(TRANSFORM places REPLACE ":[0-9]+:[0-9]+: error$" "")
    list(REMOVE_DUPLICATES places)
    list(JOIN places "\n  " names)
    message(FATAL_ERROR "not formatted as .clang-format says (clang-format -i FILE mends it):\n  ${names}")
endif()
list(LENGTH files checked)
message(STATUS "${checked} files formatted")
