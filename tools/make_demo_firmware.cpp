// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a demo raw firmware image for the Lumetra M4: a vector table, a firmware info block
// at 0x200 and a deterministic filler, so that downloads and read-backs have real content.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Builds the whole image in memory and writes it to disk in one call. The filler covers every byte
// first, and the vector table and info block then overwrite parts of it, so that order must stay.
// Both helpers write in place and rely on the caller for offsets that fit the buffer.
constexpr std::size_t imageSize = 48 * 1024;
constexpr std::size_t infoOffset = 0x200;
constexpr std::size_t textField = 32;

void putLe32(std::vector<std::uint8_t>& image, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        image[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void putText(std::vector<std::uint8_t>& image, std::size_t offset, const std::string& text)
{
    // Clears the filler from the whole field, then copies at most 31 bytes, so a terminating zero
    // remains even when longer text is cut.
    std::memset(&image[offset], 0, textField);
    std::memcpy(&image[offset], text.data(), std::min(text.size(), textField - 1));
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.bin [REVISION]\n", argv[0]);
        return 2;
    }
    const std::string revision = argc == 3 ? argv[2] : "2.1.0";
    const std::vector<std::pair<std::string, std::string>> details = {
        { "Build date", "2026-12-15" },
        { "Hardware", "M4 rev. C" },
        { "Flash layout", "single bank" },
    };

    std::vector<std::uint8_t> image(imageSize);
    std::uint32_t state = 0x2545F491u;
    for (auto& byte : image) {
        // Xorshift step: the fixed seed gives identical filler on each run, and it must be nonzero
        // because zero would stay zero.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }
    putLe32(image, 0, 0x20020000u); // initial stack pointer
    putLe32(image, 4, 0x08000401u); // reset handler (thumb)

    // The block takes 72 bytes of header, 64 per detail pair and a closing word: with three pairs
    // that word lands at 0x200 + 72 + 192 = 0x308.
    std::size_t at = infoOffset;
    putLe32(image, at, 0x01234712u);
    image[at + 4] = 36; // Lumetra M4
    image[at + 5] = image[at + 6] = image[at + 7] = 0xFF;
    putText(image, at + 8, "Lumetra M4 firmware");
    putText(image, at + 40, revision);
    at += 72;
    for (const auto& [key, value] : details) {
        putText(image, at, key);
        putText(image, at + 32, value);
        at += 64;
    }
    putLe32(image, at, 0x01234713u);

    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(image.data(), 1, image.size(), out) == image.size();
    // fclose comes first so the file is closed even after a short write, and a failed final flush
    // also gives exit code 1.
    return (std::fclose(out) == 0 && ok) ? 0 : 1;
}
