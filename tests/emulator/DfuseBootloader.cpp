// SPDX-License-Identifier: GPL-3.0-or-later
#include "DfuseBootloader.h"

#include "EmulatorLayout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// USB DFU 1.1 requests, states and status codes.
enum Request : uint8_t {
    Detach = 0,
    Dnload = 1,
    Upload = 2,
    GetStatus = 3,
    ClrStatus = 4,
    GetState = 5,
    Abort = 6
};
// These numbers go to the host in status replies and into the stored state file, so they must keep
// their protocol values.
enum State : uint8_t {
    DfuIdle = 2,
    DnloadSync = 3,
    DnBusy = 4,
    DnloadIdle = 5,
    ManifestSync = 6,
    Manifest = 7,
    UploadIdle = 9,
    DfuError = 10,
};
// Also sent to the host and stored as plain numbers, like the states.
enum Status : uint8_t { Ok = 0, ErrTarget = 1, ErrWrite = 3, ErrAddress = 8, ErrStalledPkt = 15 };

// DfuSe commands, sent as download block 0 (ST AN3156).
constexpr uint8_t commandSetAddress = 0x21;
// Followed by a four-byte address this erases one sector; sent alone it erases the whole flash.
constexpr uint8_t commandErase = 0x41;
constexpr uint8_t commandReadUnprotect = 0x92;

constexpr uint16_t vendorId = 0x0483;
constexpr uint16_t productId = 0xdf11;
constexpr uint16_t deviceRelease = 0x2200;
// String indexes 1 to 3 are the manufacturer, product and serial, so the names of the alternates
// follow from 4.
constexpr uint8_t firstAlternateString = 4;

// Poll times the device asks for; short, so that tests run fast, but never 100 ms for a mass erase,
// which dfu-util takes for the STM32F405 lie and stretches to 35 s.
constexpr uint32_t writePollMs = 2;
constexpr uint32_t erasePollMs = 5;
constexpr uint32_t massErasePollMs = 20;

// Sectors of the internal flash: 4 x 16 KiB, 1 x 64 KiB, 7 x 128 KiB.
constexpr uint32_t flashBase = 0x08000000;
// Must equal the sum of the sectors: 64 + 64 + 896 KiB = 1024 KiB.
constexpr uint32_t flashSize = 0x100000;

// Indexed by alternate setting, in the same order as the table in region(). A host takes the
// memory map from these strings, so addresses and sizes here must agree with that table and with
// eraseSectorAt.
const char* const alternateNames[DfuseBootloader::maxAlternateCount] = {
    "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg", "@Option Bytes  /0x1FFFC000/01*016 e",
    "@OTP Memory /0x1FFF7800/01*512 e,01*016 e", "@Device Feature/0xFFFF0000/01*004 e",
    "@Option Bytes  /0x1FFEC000/01*016 e", // the second bank's, on parts that have one
};

// USB sends words low byte first: 0x0483 becomes 0x83, 0x04.
void appendWord(std::vector<uint8_t>& bytes, uint16_t word)
{
    bytes.push_back(static_cast<uint8_t>(word & 0xFF));
    bytes.push_back(static_cast<uint8_t>(word >> 8));
}

// Cuts the reply to what the host asked for and returns the bytes copied, which becomes the
// transfer result. Hosts commonly read just the head of a descriptor first to learn its full size.
int copyOut(const std::vector<uint8_t>& bytes, uint8_t* data, uint16_t length)
{
    const size_t count = std::min<size_t>(bytes.size(), length);
    if (count > 0)
        std::memcpy(data, bytes.data(), count);
    return static_cast<int>(count);
}

std::string hex(uint32_t value)
{
    // Room for "0x", eight digits and the terminating zero.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// States in which the device can rest between two tool runs. The others depend on members such as
// m_pending that live only in this object, so setState does not store them.
bool isStable(uint8_t state)
{
    return state == DfuIdle || state == DnloadIdle || state == UploadIdle || state == DfuError;
}

} // namespace

libusb_device_descriptor DfuseBootloader::deviceDescriptor()
{
    libusb_device_descriptor descriptor {};
    descriptor.bLength = LIBUSB_DT_DEVICE_SIZE;
    descriptor.bDescriptorType = LIBUSB_DT_DEVICE;
    descriptor.bcdUSB = 0x0200;
    descriptor.bMaxPacketSize0 = 64;
    descriptor.idVendor = vendorId;
    descriptor.idProduct = productId;
    descriptor.bcdDevice = deviceRelease;
    descriptor.iManufacturer = 1;
    descriptor.iProduct = 2;
    descriptor.iSerialNumber = 3;
    descriptor.bNumConfigurations = 1;
    return descriptor;
}

// The first byte is the total length: three bytes here plus three words make 9.
std::vector<uint8_t> DfuseBootloader::functionalDescriptor()
{
    // bitCanDnload | bitCanUpload | bitWillDetach, as ST's boot-loader reports; DfuSe version 1.1a.
    std::vector<uint8_t> bytes = { 9, 0x21, 0x0B };
    appendWord(bytes, 255); // wDetachTimeOut
    appendWord(bytes, transferSize);
    appendWord(bytes, 0x011A);
    return bytes;
}

int DfuseBootloader::alternateCount(const DeviceFolder& folder)
{
    const int count = folder.number(emulator::alternatesFile, defaultAlternateCount);
    // A count outside the range, including the 0 that unreadable text yields, falls back to the
    // default, so it can never index past the tables.
    return count >= 1 && count <= maxAlternateCount ? count : defaultAlternateCount;
}

std::vector<uint8_t> DfuseBootloader::configurationBytes(int alternateCount)
{
    // The total covers the configuration header, the interface descriptors and the functional
    // descriptor, 9 bytes each: four alternates give 9 + 36 + 9 = 54.
    const uint16_t total = LIBUSB_DT_CONFIG_SIZE + alternateCount * LIBUSB_DT_INTERFACE_SIZE + 9;
    std::vector<uint8_t> bytes = { LIBUSB_DT_CONFIG_SIZE, LIBUSB_DT_CONFIG };
    appendWord(bytes, total);
    bytes.insert(bytes.end(), { 1, 1, 0, 0xC0, 50 }); // one interface, value 1, self powered, 100 mA
    for (uint8_t alternate = 0; alternate < alternateCount; ++alternate) {
        // The alternates all describe interface 0. Class 0xFE, subclass 1, protocol 2 marks an
        // interface in DFU mode, which is how hosts find it.
        bytes.insert(bytes.end(),
            { LIBUSB_DT_INTERFACE_SIZE, LIBUSB_DT_INTERFACE, 0, alternate, 0, 0xFE, 1, 2,
                static_cast<uint8_t>(firstAlternateString + alternate) });
    }
    const std::vector<uint8_t> functional = functionalDescriptor();
    bytes.insert(bytes.end(), functional.begin(), functional.end());
    return bytes;
}

const char* DfuseBootloader::alternateName(int alternate)
{
    return alternate >= 0 && alternate < maxAlternateCount ? alternateNames[alternate] : "";
}

// A null file marks memory that reads as zeros and refuses writes, and only the flash can be
// erased. The index is not checked here; selectAlternate admits only valid ones.
const DfuseBootloader::Region& DfuseBootloader::region(int alternate)
{
    static const Region regions[maxAlternateCount] = {
        { flashBase, flashSize, emulator::flashFile, true },
        { 0x1FFFC000, 16, emulator::optionFile, false },
        { 0x1FFF7800, 512 + 16, emulator::otpFile, false },
        { 0xFFFF0000, 4, nullptr, false },
        { 0x1FFEC000, 16, nullptr, false },
    };
    return regions[alternate];
}

DfuseBootloader::DfuseBootloader(DeviceFolder folder)
    : m_folder(std::move(folder))
    , m_alternateCount(alternateCount(m_folder))
    , m_state(DfuIdle)
    , m_status(Ok)
    , m_pointer(region(0).base)
{
    // Replaces the idle defaults only if an earlier run stored a state. The address pointer is not
    // stored, so a new object starts at the flash base.
    m_folder.loadDfuState(&m_state, &m_status);
}

// m_gone keeps this object gone even after the folder counts as attached again; a returned device
// needs a new object.
bool DfuseBootloader::isGone() const
{
    return m_gone || !m_folder.isAttached();
}

// leave() clears the stored DFU state, so callers must not call setState afterwards, or the
// returning device would not start idle.
void DfuseBootloader::goAway()
{
    m_folder.leave();
    m_gone = true;
}

void DfuseBootloader::setState(uint8_t state, uint8_t status)
{
    m_state = state;
    m_status = status;
    // A process that dies in a passing state leaves the last stable one on disk, and the next run
    // resumes from there.
    if (isStable(state))
        m_folder.saveDfuState(state, status);
}

// The error state is stored too, so a later tool run meets it and has to clear it first.
int DfuseBootloader::stall()
{
    // A stalled request puts the DFU interface into dfuERROR (DFU 1.1, 6.1.2).
    setState(DfuError, ErrStalledPkt);
    return LIBUSB_ERROR_PIPE;
}

// Moves the address pointer to the start of the chosen memory, so an address set earlier is lost.
// The DFU state stays as it is.
bool DfuseBootloader::selectAlternate(int alternate)
{
    if (alternate < 0 || alternate >= m_alternateCount)
        return false;
    m_alternate = alternate;
    m_pointer = region(alternate).base;
    return true;
}

bool DfuseBootloader::reset()
{
    if (isGone())
        return false;
    setState(DfuIdle, Ok);
    m_pending.clear();
    return true;
}

// Entry point for the host's requests. Standard requests read descriptors, while class requests
// drive the DFU state machine: download only queues a block, and getStatus then executes it and
// reports the result. Once the device is gone, everything here answers LIBUSB_ERROR_NO_DEVICE.
int DfuseBootloader::controlTransfer(
    uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length)
{
    if (isGone())
        return LIBUSB_ERROR_NO_DEVICE;
    // Bits 5 and 6 hold the type, the low five the recipient and bit 7 the direction: 0xA1 is a
    // class request to an interface, towards the host.
    const uint8_t type = requestType & (3 << 5);
    if (type == LIBUSB_REQUEST_TYPE_STANDARD)
        return standardRequest(requestType, request, value, data, length);
    const uint8_t recipient = requestType & 0x1F;
    if (type == LIBUSB_REQUEST_TYPE_CLASS && recipient == LIBUSB_RECIPIENT_INTERFACE && index == 0)
        return classRequest(requestType, request, value, data, length);
    return LIBUSB_ERROR_PIPE;
}

int DfuseBootloader::standardRequest(
    uint8_t requestType, uint8_t request, uint16_t value, uint8_t* data, uint16_t length) const
{
    // Refused without stall(), so a bad standard request does not disturb the DFU state.
    if (request != LIBUSB_REQUEST_GET_DESCRIPTOR || !(requestType & LIBUSB_ENDPOINT_IN))
        return LIBUSB_ERROR_PIPE;
    // The high byte is the descriptor type and the low byte its index: 0x0304 asks for string 4,
    // the name of the first alternate.
    const uint8_t descriptorType = value >> 8;
    const uint8_t descriptorIndex = value & 0xFF;
    switch (descriptorType) {
    case LIBUSB_DT_DEVICE: {
        const libusb_device_descriptor d = deviceDescriptor();
        // Built field by field, so the byte order on the wire does not depend on the host machine.
        std::vector<uint8_t> bytes = { d.bLength, d.bDescriptorType };
        appendWord(bytes, d.bcdUSB);
        bytes.insert(
            bytes.end(), { d.bDeviceClass, d.bDeviceSubClass, d.bDeviceProtocol, d.bMaxPacketSize0 });
        appendWord(bytes, d.idVendor);
        appendWord(bytes, d.idProduct);
        appendWord(bytes, d.bcdDevice);
        bytes.insert(bytes.end(), { d.iManufacturer, d.iProduct, d.iSerialNumber, d.bNumConfigurations });
        return copyOut(bytes, data, length);
    }
    case LIBUSB_DT_CONFIG:
        return descriptorIndex == 0 ? copyOut(configurationBytes(m_alternateCount), data, length)
                                    : LIBUSB_ERROR_PIPE;
    case LIBUSB_DT_STRING:
        return stringDescriptor(descriptorIndex, data, length);
    case 0x21:
        return copyOut(functionalDescriptor(), data, length);
    default:
        return LIBUSB_ERROR_PIPE;
    }
}

// Text goes out as UTF-16, two bytes per character after a two-byte header. Index 0 is the list of
// languages instead of a text.
int DfuseBootloader::stringDescriptor(uint8_t index, uint8_t* data, uint16_t length) const
{
    std::vector<uint8_t> bytes = { 0, LIBUSB_DT_STRING };
    if (index == 0) {
        appendWord(bytes, 0x0409); // English (United States)
    } else {
        std::string text;
        if (index == 1)
            text = "STMicroelectronics";
        else if (index == 2)
            text = "STM32  BOOTLOADER";
        else if (index == 3)
            text = m_folder.serial();
        else if (index < firstAlternateString + m_alternateCount)
            text = alternateName(index - firstAlternateString);
        else
            return LIBUSB_ERROR_PIPE;
        // The length field is one byte: 126 characters give 2 + 252 = 254, while 127 would give
        // 256 and wrap to 0.
        text.resize(std::min<size_t>(text.size(), 126));
        for (const char c : text)
            appendWord(bytes, static_cast<uint8_t>(c));
    }
    // Set before copyOut shortens the reply, so a host that asked for less still learns the full
    // length.
    bytes[0] = static_cast<uint8_t>(bytes.size());
    return copyOut(bytes, data, length);
}

// A request in the wrong direction stalls like an unknown one, which also moves the device to
// dfuERROR.
int DfuseBootloader::classRequest(
    uint8_t requestType, uint8_t request, uint16_t value, uint8_t* data, uint16_t length)
{
    const bool in = requestType & LIBUSB_ENDPOINT_IN;
    // In dfuERROR only the status requests are answered (DFU 1.1, appendix A).
    if (m_state == DfuError && request != GetStatus && request != GetState && request != ClrStatus)
        return stall();
    switch (request) {
    case Dnload:
        return in ? stall() : download(value, data, length);
    case Upload:
        return in ? upload(value, data, length) : stall();
    case GetStatus:
        return in ? getStatus(data, length) : stall();
    case ClrStatus:
        if (in)
            return stall();
        setState(DfuIdle, Ok);
        return 0;
    case GetState:
        if (!in || length < 1)
            return stall();
        // Only reports the state; unlike GetStatus it neither runs a queued block nor advances the
        // state.
        data[0] = m_state;
        return 1;
    case Abort:
        if (in || m_state == DnBusy)
            return stall();
        // A block that was queued but not yet executed is dropped without touching the memory.
        m_pending.clear();
        setState(DfuIdle, Ok);
        return 0;
    case Detach: // only a run-time interface detaches
    default:
        return stall();
    }
}

// Accepts a block and queues it; nothing is written or erased until the host asks for the status.
// Block 0 holds a command and data starts at block 2, which is why block 1 is refused.
int DfuseBootloader::download(uint16_t block, const uint8_t* data, uint16_t length)
{
    if (m_state != DfuIdle && m_state != DnloadIdle)
        return stall();
    if (length == 0) {
        // The leave request: the device reports dfuMANIFEST and starts the code at the address pointer.
        setState(ManifestSync, Ok);
        return 0;
    }
    if (length > transferSize || block == 1 || !data)
        return stall();
    m_pendingBlock = block;
    // Copied because the block runs in a later request, when the caller's buffer may be gone.
    m_pending.assign(data, data + length);
    setState(DnloadSync, Ok);
    return length;
}

// Block 0 lists the commands; from block 2 on, data is read relative to the address pointer. The
// injected faults are checked before the read they affect, and those that fire once are removed
// first so that a retry can succeed.
int DfuseBootloader::upload(uint16_t block, uint8_t* data, uint16_t length)
{
    m_folder.hangIfAsked("upload");
    if (m_state != DfuIdle && m_state != UploadIdle)
        return stall();
    if (block == 0) {
        // DfuSe "Get" command: the commands this boot-loader supports.
        const int count
            = copyOut({ 0x00, commandSetAddress, commandErase, commandReadUnprotect }, data, length);
        setState(DfuIdle, Ok);
        return count;
    }
    const Region& memory = region(m_alternate);
    // Block 2 is at the pointer itself and block 4 two transfers further. Block 1 would land one
    // transfer below the pointer, possibly still inside the region, so the next check rejects it
    // by number.
    const uint64_t address = m_pointer + uint64_t(block - 2) * transferSize;
    if (block == 1 || address < memory.base || address >= uint64_t(memory.base) + memory.size)
        return stall();
    const uint32_t offset = static_cast<uint32_t>(address - memory.base);
    // Reads are clipped at the end of the region. Asking for 64 bytes at the start of the 16
    // option bytes returns 16, and that short frame puts the device back in dfuIDLE.
    const uint32_t count = std::min<uint32_t>(length, memory.size - offset);
    m_folder.hangIfAsked("upload", static_cast<uint32_t>(address), static_cast<uint32_t>(address + count));
    uint32_t target = 0;
    if (m_folder.faultAddress(emulator::faultVanish, &target) && target >= address
        && target < address + count) {
        // Removed before leaving, or the device would vanish again at the same address after it
        // came back.
        m_folder.removeFault(emulator::faultVanish);
        goAway();
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // This fault is not removed, so the address keeps failing on each attempt.
    if (m_folder.faultAddress(emulator::faultReadError, &target) && target >= address
        && target < address + count)
        return stall();
    // The number after this fault is a delay, not an address, so it applies to data uploads
    // whatever they read.
    if (m_folder.faultAddress(emulator::faultSlowRead, &target))
        m_transferDelayMs = target;
    std::vector<uint8_t> bytes
        = memory.file ? m_folder.read(memory.file, offset, count) : std::vector<uint8_t>(count, 0x00);
    if (m_folder.faultAddress(emulator::faultCorruptRead, &target) && target >= address
        && target < address + count) {
        m_folder.removeFault(emulator::faultCorruptRead);
        // Inverting all bits guarantees a wrong byte. With the block at 0x08000000 and the target
        // 0x08000010, byte 16 changes.
        bytes[target - address] ^= 0xFF;
    }
    // A short frame ends the upload.
    setState(count < length ? DfuIdle : UploadIdle, Ok);
    return copyOut(bytes, data, length);
}

// Advances the state machine as well as reporting it. A write takes two calls: the first executes
// it and answers dfuDNBUSY with a poll time, the second gives the outcome. A failed write thus
// first reports OK and busy, then dfuERROR with its status.
int DfuseBootloader::getStatus(uint8_t* data, uint16_t length)
{
    if (length < 6)
        return stall();
    uint32_t pollTimeout = 0;
    switch (m_state) {
    case DnloadSync:
        // DfuSe carries out a command or data block when the host asks for the status.
        if (!executePending())
            return LIBUSB_ERROR_NO_DEVICE;
        setState(DnBusy, Ok);
        pollTimeout = m_pollTimeoutMs;
        break;
    case DnBusy:
        setState(m_outcome == Ok ? DnloadIdle : DfuError, m_outcome);
        break;
    case ManifestSync:
        if (m_folder.hasFault(emulator::faultLeaveStatus)) {
            // Seen on real parts: the device resets before it answers.
            m_folder.removeFault(emulator::faultLeaveStatus);
            goAway();
            return LIBUSB_ERROR_IO;
        }
        m_state = Manifest;
        m_leaveAfterStatus = true;
        break;
    default:
        break;
    }
    data[0] = m_status;
    // The poll time is sent as three bytes, lowest first: 20 ms becomes 20, 0, 0.
    data[1] = pollTimeout & 0xFF;
    data[2] = (pollTimeout >> 8) & 0xFF;
    data[3] = (pollTimeout >> 16) & 0xFF;
    data[4] = m_state;
    data[5] = 0;
    // The reply is filled in first, so the host still receives this status; its next request finds
    // no device. This serves both the leave request and the removal of read protection.
    if (m_leaveAfterStatus)
        goAway();
    return 6;
}

// Returns false only if the device vanished during a write, when no status can be sent. Other
// failures go into m_outcome for the next status request.
bool DfuseBootloader::executePending()
{
    m_pollTimeoutMs = writePollMs;
    if (m_pendingBlock == 0) {
        m_outcome = executeCommand();
        return true;
    }
    uint32_t slowMs = 0;
    // Slows data blocks only, since commands have returned above; the fault stays in place for
    // later blocks.
    if (m_folder.faultAddress(emulator::faultSlowWrite, &slowMs))
        m_pollTimeoutMs = slowMs;
    bool vanished = false;
    m_outcome = executeWrite(&vanished);
    return !vanished;
}

// download never queues an empty block, so command[0] exists. The queue is emptied at once, which
// keeps a command from running twice. An unknown code or a wrong length ends in ErrTarget.
uint8_t DfuseBootloader::executeCommand()
{
    const std::vector<uint8_t> command = m_pending;
    m_pending.clear();
    const Region& memory = region(m_alternate);
    uint32_t address = 0;
    // The address follows the command, low byte first: 21 00 40 00 08 in hex sets 0x08004000. The
    // cast keeps the top byte from shifting into the sign bit of an int.
    if (command.size() == 5)
        address = command[1] | command[2] << 8 | command[3] << 16 | uint32_t(command[4]) << 24;
    const bool inRegion = address >= memory.base && address - memory.base < memory.size;

    if (command[0] == commandSetAddress && command.size() == 5) {
        if (!inRegion)
            return ErrTarget;
        m_pointer = address;
        return Ok;
    }
    if (command[0] == commandErase && command.size() == 5) {
        if (!inRegion || !memory.erasable)
            return ErrTarget;
        m_pollTimeoutMs = erasePollMs;
        // With this fault the command reports success but erases nothing and leaves no journal
        // line, so old data stays in the cells.
        if (!m_folder.hasFault(emulator::faultSkipErase)) {
            eraseSectorAt(address);
            m_folder.record("erase " + hex(address));
        }
        return Ok;
    }
    if (command[0] == commandErase && command.size() == 1) {
        m_pollTimeoutMs = massErasePollMs;
        if (!m_folder.hasFault(emulator::faultSkipErase)) {
            // Clears the internal flash whichever alternate is selected, as no address comes with
            // the command.
            m_folder.erase(emulator::flashFile, 0, flashSize);
            m_folder.record("mass-erase");
        }
        return Ok;
    }
    if (command[0] == commandReadUnprotect && command.size() == 1) {
        // Removing the read protection erases the flash and resets the device.
        m_folder.erase(emulator::flashFile, 0, flashSize);
        m_folder.record("mass-erase");
        // The device does not leave here but in getStatus, after the reply to this command is
        // filled in.
        m_leaveAfterStatus = true;
        return Ok;
    }
    return ErrTarget;
}

// Erases the whole sector around the address. For 0x08011234 the offset is 0x11234; the first four
// sectors end at 0x10000, so the fifth is erased, 64 KiB from 0x10000. The address must lie in the
// flash, which executeCommand has checked.
void DfuseBootloader::eraseSectorAt(uint32_t address)
{
    uint32_t start = 0;
    for (int sector = 0; sector < 12; ++sector) {
        const uint32_t size = sector < 4 ? 16 * 1024 : sector == 4 ? 64 * 1024 : 128 * 1024;
        if (address - flashBase < start + size) {
            m_folder.erase(emulator::flashFile, start, size);
            return;
        }
        start += size;
    }
}

uint8_t DfuseBootloader::executeWrite(bool* vanished)
{
    const std::vector<uint8_t> block = m_pending;
    m_pending.clear();
    const Region& memory = region(m_alternate);
    // The same block arithmetic as in upload; the block number is at least 2 here, since commands
    // and block 1 are sorted out earlier.
    const uint64_t address = m_pointer + uint64_t(m_pendingBlock - 2) * transferSize;
    // The whole block has to fit; unlike an upload, a write is not clipped at the end of the
    // region.
    if (!memory.file || address < memory.base || address + block.size() > uint64_t(memory.base) + memory.size)
        return ErrAddress;
    uint32_t target = 0;
    if (m_folder.faultAddress(emulator::faultVanish, &target) && target >= address
        && target < address + block.size()) {
        m_folder.removeFault(emulator::faultVanish);
        goAway();
        *vanished = true;
        // This status is never reported, because the vanished flag makes getStatus return an error
        // first. Nothing of the block was written.
        return Ok;
    }
    if (m_folder.faultAddress(emulator::faultFailWrite, &target) && target >= address
        && target < address + block.size()) {
        // Fails once and leaves the memory untouched, so sending the same block again can succeed.
        m_folder.removeFault(emulator::faultFailWrite);
        m_folder.record("write-failed " + hex(address));
        return ErrWrite;
    }
    const uint32_t offset = static_cast<uint32_t>(address - memory.base);
    if (!m_folder.program(memory.file, offset, block.data(), static_cast<uint32_t>(block.size()))) {
        m_folder.record("write-failed " + hex(address));
        return ErrWrite;
    }
    // Only a completed write is journalled this way, with its start address and byte count.
    m_folder.record("write " + hex(address) + " " + std::to_string(block.size()));
    return Ok;
}
