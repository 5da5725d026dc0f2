// SPDX-License-Identifier: GPL-3.0-or-later
// The libusb-1.0 functions that dfu-util imports, answered by emulated boot-loaders instead of USB.
// Built as libusb-1.0.so.0 and found first through LD_LIBRARY_PATH.

#include "DeviceFolder.h"
#include "DfuseBootloader.h"
#include "EmulatorLayout.h"
#include "LibusbDeclarations.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

// Answers libusb calls from folders that stand for USB devices. The device list turns attached
// folders into reference-counted libusb_device objects, opening one pairs it with a
// DfuseBootloader in a handle, and alternate selection, resets and control transfers go to that
// boot-loader. Descriptors are rebuilt from the boot-loader's raw bytes into libusb's structures.
// Folder state is shared with other tool runs, so code that reads or changes it holds a StateLock,
// while delays and tracing wait until the lock is released.
struct libusb_context
{
};

struct libusb_device
{
    // Starts at 1 for the reference handed out with the device list; libusb_open adds one per
    // handle, and the device is deleted when the count reaches 0.
    int references = 1;
    uint8_t port = 1;
    DeviceFolder folder;
};

struct libusb_device_handle
{
    libusb_device* device = nullptr;
    DfuseBootloader bootloader;
    bool claimed = false;
};

namespace {

constexpr uint8_t busNumber = 1;
constexpr uint8_t firstDeviceAddress = 10;

// The configuration descriptor with everything it points to, freed as one block.
struct ConfigBlock
{
    libusb_config_descriptor config; // first member: the pointer handed out is the block's address
    libusb_interface interface;
    // Filled up to the folder's alternate count, which must therefore stay within
    // maxAlternateCount.
    libusb_interface_descriptor alternates[DfuseBootloader::maxAlternateCount];
    unsigned char functional[9];
};

bool tracing()
{
    // Looked up once per process. The variable only has to exist: even an empty value turns
    // tracing on.
    static const bool enabled = std::getenv(emulator::traceEnvironmentVariable) != nullptr;
    return enabled;
}

} // namespace

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** context)
{
    const std::string state = stateDirectory();
    if (!state.empty()) {
        // Opened for appending: each run's line lands whole at the end, whichever tool runs at once.
        std::ofstream(state + "/" + emulator::toolRunsFile, std::ios::app) << "run\n";
    }
    // A caller may pass null to use libusb's default context; nothing is allocated then, and
    // libusb_exit(nullptr) deletes nothing.
    if (context)
        *context = new libusb_context; // released by libusb_exit
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context* context)
{
    delete context;
}

int LIBUSB_CALL libusb_set_option(libusb_context*, enum libusb_option, ...)
{
    // Options are accepted and ignored, so a caller that sets a log level carries on normally.
    return LIBUSB_SUCCESS;
}

const struct libusb_version* LIBUSB_CALL libusb_get_version(void)
{
    static const libusb_version version = { 1, 0, 26, 0, "", "emulated boot-loader" };
    return &version;
}

const char* LIBUSB_CALL libusb_error_name(int code)
{
    // dfu-util prints these names in its messages, and the tests search its error output for them,
    // for example LIBUSB_ERROR_ACCESS.
    switch (code) {
    case LIBUSB_SUCCESS:
        return "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED";
    case LIBUSB_ERROR_IO:
        return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS:
        return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
        return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND:
        return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY:
        return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
        return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW:
        return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE:
        return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED:
        return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM:
        return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER:
        return "LIBUSB_ERROR_OTHER";
    default:
        return "**UNKNOWN**";
    }
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device*** list)
{
    std::vector<libusb_device*> devices;
    {
        // Held only while the folders are examined; the array for the caller is built after the
        // lock is gone.
        const StateLock lock;
        uint8_t port = 1;
        for (DeviceFolder& folder : deviceFolders()) {
            // Each folder keeps its port whether or not it is attached, as a fixed cable would.
            const uint8_t thisPort = port++;
            if (folder.isAttached())
                folder.hangIfAsked("list");
            // Attachment is tested again after hangIfAsked, so a folder that is detached by then
            // is left out of the list.
            if (folder.isAttached())
                devices.push_back(
                    new libusb_device { 1, thisPort, std::move(folder) }); // unref'd by the caller
        }
    }
    // The extra zeroed slot is the null terminator that libusb_free_device_list stops at. Two
    // devices take three slots, and no devices still give a valid array with just the terminator.
    auto** array = static_cast<libusb_device**>(std::calloc(devices.size() + 1, sizeof(libusb_device*)));
    if (!array)
        return LIBUSB_ERROR_NO_MEM;
    std::copy(devices.begin(), devices.end(), array);
    *list = array;
    return static_cast<ssize_t>(devices.size());
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unrefDevices)
{
    if (!list)
        return;
    // Without unrefDevices only the array goes; the devices live on and the caller still owes
    // their references.
    if (unrefDevices) {
        for (libusb_device** device = list; *device; ++device)
            libusb_unref_device(*device);
    }
    std::free(list);
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* device)
{
    ++device->references;
    return device;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* device)
{
    if (device && --device->references == 0)
        delete device;
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device*, struct libusb_device_descriptor* descriptor)
{
    *descriptor = DfuseBootloader::deviceDescriptor();
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_get_config_descriptor(
    libusb_device* device, uint8_t index, struct libusb_config_descriptor** config)
{
    if (index != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    int alternateCount = DfuseBootloader::defaultAlternateCount;
    {
        const StateLock lock;
        // Read from the folder on each call, so the descriptor follows the number of alternates
        // set there.
        alternateCount = DfuseBootloader::alternateCount(device->folder);
    }
    const std::vector<uint8_t> raw = DfuseBootloader::configurationBytes(alternateCount);
    // The braces zero the whole block, so alternates other than the last keep a null extra pointer
    // and a length of 0.
    auto* block = new ConfigBlock {}; // released by libusb_free_config_descriptor
    libusb_config_descriptor& c = block->config;
    c.bLength = raw[0];
    c.bDescriptorType = raw[1];
    // USB descriptors are little-endian: bytes 0x2D 0x01 become 0x012D.
    c.wTotalLength = static_cast<uint16_t>(raw[2] | raw[3] << 8);
    c.bNumInterfaces = raw[4];
    c.bConfigurationValue = raw[5];
    c.iConfiguration = raw[6];
    c.bmAttributes = raw[7];
    c.MaxPower = raw[8];
    c.interface = &block->interface;
    block->interface.altsetting = block->alternates;
    block->interface.num_altsetting = alternateCount;
    for (int i = 0; i < alternateCount; ++i) {
        // The interface descriptors follow the 9-byte configuration header, 9 bytes apiece, so
        // alternate 2 starts at byte 9 + 2 * 9 = 27.
        const uint8_t* d = raw.data() + LIBUSB_DT_CONFIG_SIZE + i * LIBUSB_DT_INTERFACE_SIZE;
        libusb_interface_descriptor& a = block->alternates[i];
        a.bLength = d[0];
        a.bDescriptorType = d[1];
        a.bInterfaceNumber = d[2];
        a.bAlternateSetting = static_cast<uint8_t>(i);
        a.bNumEndpoints = d[4];
        a.bInterfaceClass = d[5];
        a.bInterfaceSubClass = d[6];
        a.bInterfaceProtocol = d[7];
        a.iInterface = d[8];
    }
    // Like libusb, the class-specific descriptor that follows an interface descriptor lands in its
    // "extra" bytes: the DFU functional descriptor belongs to the last alternate setting.
    const std::vector<uint8_t> functional = DfuseBootloader::functionalDescriptor();
    // Copies exactly 9 bytes, so functionalDescriptor() must return at least that many.
    std::memcpy(block->functional, functional.data(), sizeof block->functional);
    // Needs at least one alternate, or the index would be -1. The pointer leads into the same
    // block, so it stays valid until the descriptor is freed.
    block->alternates[alternateCount - 1].extra = block->functional;
    block->alternates[alternateCount - 1].extra_length = sizeof block->functional;
    *config = &block->config;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor* config)
{
    // The cast back works because config is the block's first member. Deleting the block also
    // releases the interface, the alternates and the extra bytes.
    delete reinterpret_cast<ConfigBlock*>(config);
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device*)
{
    return busNumber;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* device)
{
    // Port 1 becomes address 11 and port 2 address 12, so an address stays the same from one tool
    // run to the next.
    return static_cast<uint8_t>(firstDeviceAddress + device->port);
}

int LIBUSB_CALL libusb_get_port_numbers(libusb_device* device, uint8_t* portNumbers, int length)
{
    if (length < 1)
        return LIBUSB_ERROR_OVERFLOW;
    // A single port number places the device directly on the bus; dfu-util shows bus 1, port 2 as
    // path "1-2".
    portNumbers[0] = device->port;
    return 1;
}

int LIBUSB_CALL libusb_open(libusb_device* device, libusb_device_handle** handle)
{
    // One lock spans the attachment check, the fault check and the boot-loader's construction, so
    // they see the same state. A detached device reports NO_DEVICE even when the access fault is
    // set.
    const StateLock lock;
    if (!device->folder.isAttached())
        return LIBUSB_ERROR_NO_DEVICE;
    if (device->folder.hasFault(emulator::faultOpenAccess))
        return LIBUSB_ERROR_ACCESS;
    *handle = new libusb_device_handle { libusb_ref_device(device), DfuseBootloader(device->folder), false };
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* handle)
{
    if (!handle)
        return;
    // Gives back the reference taken in libusb_open. The device survives if the caller still holds
    // one from the list.
    libusb_unref_device(handle->device);
    delete handle;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* handle, int interfaceNumber)
{
    if (interfaceNumber != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    handle->claimed = true;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* handle, int interfaceNumber)
{
    // As in libusb, an interface that was not claimed cannot be released; a second release fails
    // too.
    if (interfaceNumber != 0 || !handle->claimed)
        return LIBUSB_ERROR_NOT_FOUND;
    handle->claimed = false;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_set_interface_alt_setting(
    libusb_device_handle* handle, int interfaceNumber, int alternate)
{
    if (interfaceNumber != 0 || !handle->claimed)
        return LIBUSB_ERROR_NOT_FOUND;
    const StateLock lock;
    if (!handle->device->folder.isAttached())
        return LIBUSB_ERROR_NO_DEVICE;
    return handle->bootloader.selectAlternate(alternate) ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_reset_device(libusb_device_handle* handle)
{
    const StateLock lock;
    // NOT_FOUND is libusb's way of saying that the handle no longer fits the device and it has to
    // be found again.
    return handle->bootloader.reset() ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
    uint16_t value, uint16_t index, unsigned char* data, uint16_t length, unsigned int)
{
    int result = LIBUSB_ERROR_OTHER;
    uint32_t delayMs = 0;
    {
        const StateLock lock;
        result = handle->bootloader.controlTransfer(requestType, request, value, index, data, length);
        // Taken under the same lock as the transfer, so the delay belongs to it. The sleep comes
        // after the lock is released; otherwise one slow read would block other tool runs from the
        // devices.
        delayMs = handle->bootloader.takeTransferDelayMs();
    }
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (tracing()) {
        // Goes to stderr so that the standard output the tests parse stays unchanged.
        std::fprintf(stderr, "emulator: type 0x%02x request %u value 0x%04x index %u length %u -> %d\n",
            requestType, request, value, index, length, result);
    }
    return result;
}

} // extern "C"
