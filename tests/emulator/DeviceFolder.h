// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Files of one emulated boot-loader (see EmulatorLayout.h). Callers hold a StateLock around every use,
// so that successive and concurrent tool processes see one consistent device.
class DeviceFolder
{
public:
    explicit DeviceFolder(std::string path);

    const std::string& path() const { return m_path; }

    // Attached: a serial exists, the cable is in and the device is not away after leaving.
    bool isAttached() const;
    std::string serial() const;

    // The device leaves (or drops off the bus) and comes back after the reappearance delay.
    void leave();

    // Memory files: bytes past the end of a file read as erased (0xFF).
    std::vector<uint8_t> read(const char* file, uint32_t offset, uint32_t length) const;
    // Programming can only clear bits, as flash and OTP cells do.
    bool program(const char* file, uint32_t offset, const uint8_t* data, uint32_t length);
    bool erase(const char* file, uint32_t offset, uint32_t length);

    // A number kept in one of the folder's files, or `fallback` when there is none.
    int number(const char* name, int fallback) const;

    bool hasFault(const char* name) const;
    // Fault with an address value; a one-shot fault is removed by its trigger (removeFault).
    bool faultAddress(const char* name, uint32_t* address) const;
    void removeFault(const char* name);
    // The fault "hang <where>", or "hang <where> <address>" with the address in [from, to): never returns
    // (see EmulatorLayout.h).
    void hangIfAsked(const char* where, uint32_t from = 0, uint32_t to = 0) const;

    // Appends one line to the device's operation journal, with the time in front.
    void record(const std::string& entry) const;

    // DFU state and status that outlive one tool run; false when none was stored.
    bool loadDfuState(uint8_t* state, uint8_t* status) const;
    void saveDfuState(uint8_t state, uint8_t status);
    void clearDfuState();

private:
    std::string file(const char* name) const;
    std::vector<std::string> faultLines() const;

    std::string m_path;
};

// The state directory from the environment; empty when unset.
std::string stateDirectory();
// Folders of all devices (attached or not), in name order.
std::vector<DeviceFolder> deviceFolders();

// Exclusive lock on the state directory for the lifetime of the object.
class StateLock
{
public:
    StateLock();
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    int m_fd = -1;
};

int64_t nowMs();
