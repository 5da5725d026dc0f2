# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the SHA-256 of the two embedded firmware files into a source file, so that the program can
# tell a damaged image from the one it was built with. Run with -DIMAGE=, -DDFU= and -DOUTPUT=.
file(SHA256 "${IMAGE}" image_digest)
file(SHA256 "${DFU}" dfu_digest)
set(text "// Generated at build time from the embedded firmware files; do not edit.\n")
string(APPEND text "#include \"resources/EmbeddedResources.h\"\n\n")
string(APPEND text "const char embeddedFirmwareBinSha256[] = \"${image_digest}\";\n")
string(APPEND text "const char embeddedFirmwareDfuSha256[] = \"${dfu_digest}\";\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
