// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceFolder.h"

#include "EmulatorLayout.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#ifdef _WIN32
#include "WindowsFiles.h"
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Keeps the state of emulated devices in small files, one directory per device, so that it
// outlives the process that wrote it. Settings are text files read through readText and trimmed,
// where a missing file counts the same as an empty one. Memory files are raw bytes in which
// anything not stored counts as 0xFF, and programming and erasing both rely on that. The
// DeviceFolder methods take no lock themselves, so a caller needs a StateLock across sequences
// that read, change and write back.
std::string readText(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return {};
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Text of nothing but whitespace comes back empty, so callers treat a blank file like an absent
// one.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Writes through a temporary file and a rename, so that a reader never sees half a file.
void writeTextAtomically(const std::string& path, const std::string& text)
{
    // The temporary name is fixed for each target, so two writers of one file must not overlap;
    // the StateLock keeps them apart.
    const std::string temporary = path + ".tmp";
    {
        // The inner scope closes the stream, which flushes the text before the rename makes it
        // visible.
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
    }
    std::error_code error;
    fs::rename(temporary, path, error);
}

// pwrite may store less than asked, so the loop goes on from where it stopped: 100 bytes at offset
// 16 with 60 written leaves 40 to write at 76. A result of 0 counts as failure, or the loop could
// spin.
bool writeAll(int fd, const uint8_t* data, size_t length, int64_t offset)
{
    while (length > 0) {
        const ssize_t written = pwrite(fd, data, length, offset);
        if (written <= 0)
            return false;
        data += written;
        length -= static_cast<size_t>(written);
        offset += written;
    }
    return true;
}

} // namespace

// Uses the wall clock because the value is stored in files and compared by later processes.
int64_t nowMs()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

std::string stateDirectory()
{
    const char* value = std::getenv(emulator::stateEnvironmentVariable);
    return value ? std::string(value) : std::string();
}

std::vector<DeviceFolder> deviceFolders()
{
    std::vector<std::string> paths;
    const std::string root = stateDirectory();
    std::error_code error;
    if (root.empty() || !fs::is_directory(root, error))
        return {};
    for (const auto& entry : fs::directory_iterator(root, error)) {
        // Only a subdirectory holding a serial file counts as a device; others are passed over.
        if (entry.is_directory(error) && fs::exists(entry.path() / emulator::serialFile, error))
            paths.push_back(entry.path().string());
    }
    // Directory iteration has no defined order, so sorting gives successive runs the same device
    // order.
    std::sort(paths.begin(), paths.end());
    std::vector<DeviceFolder> folders;
    for (auto& path : paths)
        folders.emplace_back(std::move(path));
    return folders;
}

// Blocks until the lock is free. flock ties the lock to this open call, so a second StateLock in
// the same thread would wait for the first forever. Without a state directory m_fd stays -1 and
// nothing is locked.
StateLock::StateLock()
{
    const std::string root = stateDirectory();
    if (root.empty())
        return;
    m_fd = open((root + "/" + emulator::lockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd >= 0)
        flock(m_fd, LOCK_EX);
}

// The system also drops the lock when a process dies, since that closes the descriptor; a killed
// tool does not block the next one.
StateLock::~StateLock()
{
    if (m_fd >= 0) {
        flock(m_fd, LOCK_UN);
        close(m_fd);
    }
}

DeviceFolder::DeviceFolder(std::string path)
    : m_path(std::move(path))
{
}

std::string DeviceFolder::file(const char* name) const
{
    return m_path + "/" + name;
}

bool DeviceFolder::isAttached() const
{
    std::error_code error;
    if (!fs::exists(file(emulator::serialFile), error) || fs::exists(file(emulator::unpluggedFile), error))
        return false;
    // An expired time can stay in the file, because it just compares as past. With 5000 stored,
    // the device is away at 4999 and attached at 5000.
    const std::string awayUntil = trimmed(readText(file(emulator::awayUntilFile)));
    return awayUntil.empty() || std::strtoll(awayUntil.c_str(), nullptr, 10) <= nowMs();
}

std::string DeviceFolder::serial() const
{
    return trimmed(readText(file(emulator::serialFile)));
}

// Stores the absolute time of return, so any process can judge it later: leaving at 10000 with a
// delay of 300 writes 10300.
void DeviceFolder::leave()
{
    const std::string delayText = trimmed(readText(file(emulator::reappearFile)));
    const int64_t delay
        = delayText.empty() ? emulator::defaultReappearMs : std::strtoll(delayText.c_str(), nullptr, 10);
    writeTextAtomically(file(emulator::awayUntilFile), std::to_string(nowMs() + delay) + "\n");
    record("leave");
    // A boot-loader that comes back has been reset: it starts in dfuIDLE again.
    clearDfuState();
}

std::vector<uint8_t> DeviceFolder::read(const char* name, uint32_t offset, uint32_t length) const
{
    // The buffer starts out erased and only stored bytes replace it. Reading 4 bytes at offset 8
    // of a 10-byte file gives 2 stored bytes and two 0xFF.
    std::vector<uint8_t> bytes(length, 0xFF);
    const int fd = open(file(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    size_t done = 0;
    while (done < length) {
        const ssize_t got = pread(fd, bytes.data() + done, length - done, offset + done);
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    close(fd);
    return bytes;
}

bool DeviceFolder::program(const char* name, uint32_t offset, const uint8_t* data, uint32_t length)
{
    std::vector<uint8_t> cells = read(name, offset, length);
    // ANDing with the old cells lets bits go from 1 to 0 only: 0xF0 programmed with 0x3C gives
    // 0x30. The call still succeeds, so a missing erase shows up only when the data is read back.
    for (uint32_t i = 0; i < length; ++i)
        cells[i] &= data[i];
    const int fd = open(file(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    struct stat info
    {
    };
    fstat(fd, &info);
    // A gap between the end of the file and the written range is erased memory.
    if (info.st_size < static_cast<off_t>(offset)) {
        // Without this fill the file system would supply zeros, which read as programmed cells. A
        // 100-byte file written at offset 256 first gets 156 bytes of 0xFF.
        const std::vector<uint8_t> erased(offset - static_cast<size_t>(info.st_size), 0xFF);
        ok = writeAll(fd, erased.data(), erased.size(), info.st_size);
    }
    ok = ok && writeAll(fd, cells.data(), cells.size(), offset);
    close(fd);
    return ok;
}

bool DeviceFolder::erase(const char* name, uint32_t offset, uint32_t length)
{
    const int fd = open(file(name).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return true; // no file: everything reads erased already
    struct stat info
    {
    };
    fstat(fd, &info);
    const off_t end = static_cast<off_t>(offset) + length;
    bool ok = true;
    if (info.st_size <= static_cast<off_t>(offset)) {
        // nothing stored there
    } else if (end >= info.st_size) {
        // Cutting the file is enough, since read supplies 0xFF past its end. A file of 0x6000
        // bytes erased from 0x4000 for 0x4000 shrinks to 0x4000.
        ok = ftruncate(fd, offset) == 0;
    } else {
        // Data stored behind the range must survive, so the range is overwritten instead of cut
        // off.
        const std::vector<uint8_t> erased(length, 0xFF);
        ok = writeAll(fd, erased.data(), erased.size(), offset);
    }
    close(fd);
    return ok;
}

// The fallback covers only a missing or blank file; text that is not a number gives 0.
int DeviceFolder::number(const char* name, int fallback) const
{
    const std::string text = trimmed(readText(file(name)));
    return text.empty() ? fallback : static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// The file is read again on each call, so a fault added or removed during a run counts from the
// next check.
std::vector<std::string> DeviceFolder::faultLines() const
{
    std::vector<std::string> lines;
    std::istringstream in(readText(file(emulator::faultsFile)));
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

bool DeviceFolder::hasFault(const char* name) const
{
    for (const std::string& line : faultLines()) {
        if (line.substr(0, line.find_first_of(" \t")) == name)
            return true;
    }
    return false;
}

// Takes the first line that has both the name and a value, and leaves *address alone when it
// returns false. Base 0 accepts 0x08001000 as well as plain decimal, so some faults use the value
// as a time.
bool DeviceFolder::faultAddress(const char* name, uint32_t* address) const
{
    for (const std::string& line : faultLines()) {
        const auto space = line.find_first_of(" \t");
        if (space == std::string::npos || line.substr(0, space) != name)
            continue;
        *address = static_cast<uint32_t>(std::strtoul(line.c_str() + space, nullptr, 0));
        return true;
    }
    return false;
}

// Drops all lines with this name, whatever their value.
void DeviceFolder::removeFault(const char* name)
{
    std::string kept;
    for (const std::string& line : faultLines()) {
        if (line.substr(0, line.find_first_of(" \t")) != name)
            kept += line + "\n";
    }
    writeTextAtomically(file(emulator::faultsFile), kept);
}

void DeviceFolder::hangIfAsked(const char* where, uint32_t from, uint32_t to) const
{
    const std::string asked = std::string(emulator::faultHang) + " " + where;
    for (const std::string& line : faultLines()) {
        // "hang upload 0x08001000": only a transfer that reaches that address.
        const bool atAddress = line.compare(0, asked.size() + 1, asked + " ") == 0;
        const uint32_t address
            = atAddress ? static_cast<uint32_t>(std::strtoul(line.c_str() + asked.size(), nullptr, 0)) : 0;
        // The default range 0 to 0 is empty, so such a call matches only the form without an
        // address. An address of 0x08001000 matches a range starting there, but not one ending
        // there.
        if (line != asked && !(atAddress && address >= from && address < to))
            continue;
        // The process id must be on disk before the endless sleep, as nothing after it runs.
        writeTextAtomically(file(emulator::hungFile), std::to_string(getpid()) + "\n");
        // Until the test kills the tool.
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

void DeviceFolder::record(const std::string& entry) const
{
    const std::string line = std::to_string(nowMs()) + " " + entry + "\n";
    const int fd = open(file(emulator::journalFile).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // One write on an O_APPEND descriptor puts the whole line at the current end of the file.
    const ssize_t written = write(fd, line.data(), line.size());
    static_cast<void>(written); // a journal line lost shows as a missing operation
    close(fd);
}

bool DeviceFolder::loadDfuState(uint8_t* state, uint8_t* status) const
{
    std::istringstream in(readText(file(emulator::dfuStateFile)));
    // Read as unsigned because extracting into a uint8_t would take a single character. The
    // outputs change only when both numbers parse, so a caller's defaults survive.
    unsigned storedState = 0;
    unsigned storedStatus = 0;
    if (!(in >> storedState >> storedStatus))
        return false;
    *state = static_cast<uint8_t>(storedState);
    *status = static_cast<uint8_t>(storedStatus);
    return true;
}

void DeviceFolder::saveDfuState(uint8_t state, uint8_t status)
{
    writeTextAtomically(
        file(emulator::dfuStateFile), std::to_string(state) + " " + std::to_string(status) + "\n");
}

void DeviceFolder::clearDfuState()
{
    std::error_code error;
    fs::remove(file(emulator::dfuStateFile), error);
}
