// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The state directory of the emulated boot-loaders, shared by the emulator library (which dfu-util
// loads) and the test helpers that seed and inspect it. Every sub-folder that holds a "serial" file is
// one attached boot-loader; folders are enumerated in name order.
namespace emulator {

// Environment variable naming the state directory; without it no device is attached.
constexpr char stateEnvironmentVariable[] = "LUMETRA_EMU_STATE";
// When set (to anything), every request and its outcome is written to standard error.
constexpr char traceEnvironmentVariable[] = "LUMETRA_EMU_TRACE";

// Serialises every access to the state directory across processes (flock).
constexpr char lockFile[] = ".lock";

// One line per tool run that loaded the emulator (appended by libusb_init), so that tests can tell
// whether the program ran dfu-util at all.
constexpr char toolRunsFile[] = "tool_runs";

// Files of one device folder.
constexpr char serialFile[] = "serial"; // serial number text
constexpr char flashFile[] = "flash.bin"; // internal flash from 0x08000000; bytes past the end read 0xFF
constexpr char otpFile[] = "otp.bin"; // OTP area from 0x1FFF7800 (512 data + 16 lock bytes)
constexpr char optionFile[] = "option.bin"; // option bytes from 0x1FFFC000
constexpr char unpluggedFile[] = "unplugged"; // present: the cable is out
constexpr char awayUntilFile[] = "away_until"; // epoch milliseconds until which the device is gone
constexpr char reappearFile[] = "reappear_ms"; // how long the device stays away after leaving
// How many alternate settings the device reports (default 4, as ST's boot-loader: flash, option bytes,
// OTP, device feature); 3 leaves out the device feature, 5 adds the second bank's option bytes.
constexpr char alternatesFile[] = "alternates";
constexpr char faultsFile[] = "faults"; // one fault per line: "name" or "name value"
constexpr char dfuStateFile[] = "dfu_state"; // DFU state and status kept between tool runs
// What the device really did, one line per operation, appended and never rewritten, so that a test can
// hold the program's words against it: "<epoch ms> erase 0x08000000" (a sector), "<epoch ms> mass-erase",
// "<epoch ms> write 0x08000000 2048" (a data block programmed), "<epoch ms> write-failed 0x08004000",
// "<epoch ms> leave" (left after a download or dropped off the bus).
constexpr char journalFile[] = "journal";

// Reappearance delay when the folder names none.
constexpr int defaultReappearMs = 1500;

// Fault names. "open-access", "skip-erase" and "slow-write" last until removed; the others fire once and are
// then removed from the faults file. Address values are absolute (e.g. 0x08000800).
constexpr char faultOpenAccess[] = "open-access"; // libusb_open fails with LIBUSB_ERROR_ACCESS
constexpr char faultSkipErase[] = "skip-erase"; // erase commands report success but erase nothing
constexpr char faultFailWrite[] = "fail-write"; // the data block covering the address fails (errWRITE)
constexpr char faultVanish[] = "vanish"; // the device disappears at the block covering the address
constexpr char faultLeaveStatus[] = "leave-status"; // the status request after the leave request fails
constexpr char faultCorruptRead[] = "corrupt-read"; // the upload returns the byte at the address inverted
// "slow-write <ms>": each data block of a download takes that long (the device asks the host to wait
// that long before it asks again); lasts until removed.
constexpr char faultSlowWrite[] = "slow-write";
// "slow-read <ms>": each data block of an upload takes that long to arrive; lasts until removed.
constexpr char faultSlowRead[] = "slow-read";
// "read-error 0x1FFF7800": every upload of the block covering the address stalls, as in a device whose
// memory cannot be read there; lasts until removed.
constexpr char faultReadError[] = "read-error";
// "hang list" or "hang upload": the tool gets stuck in the device listing or in an upload, as in a driver
// that never answers, until it is killed; it writes its process id into the device's "hung" file first.
// "hang upload 0x08001000": only an upload that reaches that address (a read-back of the image, not the
// identification's first 2048 bytes) gets stuck; lasts until removed.
constexpr char faultHang[] = "hang";
constexpr char hungFile[] = "hung";

} // namespace emulator
