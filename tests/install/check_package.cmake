# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from the build tree with CPack and runs lintian on it: no error and no warning
# may remain. Prints "SKIPPED:" (the test then counts as skipped) where lintian is not installed.
#   cmake -DBUILD_DIR=... -DOUT=... -DCPACK=... -P check_package.cmake
find_program(lintian lintian)
if(NOT lintian)
    message("SKIPPED: lintian is not installed (Debian: lintian)")
    return()
endif()

file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUT}"
                RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB package "${OUT}/*.deb")
if(failed OR NOT package)
    message(FATAL_ERROR "cpack made no package:\n${out}")
endif()

execute_process(COMMAND "${lintian}" --fail-on error,warning "${package}"
                RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed)
    message(FATAL_ERROR "lintian on ${package}:\n${out}")
endif()
file(REMOVE_RECURSE "${OUT}")
