// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceFolder.h"
#include "LibusbDeclarations.h"

#include <cstdint>
#include <string>
#include <vector>

// One STM32 system boot-loader as dfu-util sees it: its descriptors and the DfuSe protocol (USB DFU 1.1
// with ST's extensions) on interface 0, with its memories kept in a DeviceFolder.
class DfuseBootloader
{
public:
    // ST's boot-loader reports four; a device folder may ask for three or five (EmulatorLayout.h).
    static constexpr int defaultAlternateCount = 4;
    static constexpr int maxAlternateCount = 5;
    static constexpr uint16_t transferSize = 2048;

    static libusb_device_descriptor deviceDescriptor();
    // How many alternate settings the device in `folder` reports.
    static int alternateCount(const DeviceFolder& folder);
    // The configuration descriptor as the device sends it: configuration, `alternates` alternate settings
    // of the DFU interface, and the DFU functional descriptor after the last of them.
    static std::vector<uint8_t> configurationBytes(int alternates);
    static std::vector<uint8_t> functionalDescriptor();
    static const char* alternateName(int alternate);

    // Starts a session with the device's stored DFU state (a new handle after libusb_open).
    explicit DfuseBootloader(DeviceFolder folder);

    bool selectAlternate(int alternate);
    // USB reset: false when the device is no longer there.
    bool reset();
    // Returns the byte count or a negative libusb error code, as libusb_control_transfer does.
    int controlTransfer(
        uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length);
    // How long the last request takes to complete on the wire (a slow upload); the caller waits that
    // long without holding the state lock, so that the device can be unplugged meanwhile.
    uint32_t takeTransferDelayMs()
    {
        const uint32_t delay = m_transferDelayMs;
        m_transferDelayMs = 0;
        return delay;
    }

private:
    struct Region
    {
        uint32_t base;
        uint32_t size;
        const char* file; // nullptr: fixed content, not writable
        bool erasable;
    };
    static const Region& region(int alternate);

    int standardRequest(
        uint8_t requestType, uint8_t request, uint16_t value, uint8_t* data, uint16_t length) const;
    int stringDescriptor(uint8_t index, uint8_t* data, uint16_t length) const;
    int classRequest(uint8_t requestType, uint8_t request, uint16_t value, uint8_t* data, uint16_t length);
    int download(uint16_t block, const uint8_t* data, uint16_t length);
    int upload(uint16_t block, uint8_t* data, uint16_t length);
    int getStatus(uint8_t* data, uint16_t length);
    // Carries out the command or data block received by the last download; false when the device is gone.
    bool executePending();
    uint8_t executeCommand();
    uint8_t executeWrite(bool* vanished);
    void eraseSectorAt(uint32_t address);
    int stall();
    void setState(uint8_t state, uint8_t status);
    void goAway();
    bool isGone() const;

    DeviceFolder m_folder;
    int m_alternate = 0;
    int m_alternateCount;
    uint8_t m_state;
    uint8_t m_status;
    uint32_t m_pointer;
    uint32_t m_pollTimeoutMs = 0;
    uint8_t m_outcome = 0; // status of the executed block, reported once the device is no longer busy
    uint16_t m_pendingBlock = 0;
    std::vector<uint8_t> m_pending;
    bool m_leaveAfterStatus = false; // the device resets once it has answered this status request
    bool m_gone = false;
    uint32_t m_transferDelayMs = 0;
};
