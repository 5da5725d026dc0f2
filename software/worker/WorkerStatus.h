// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

// What the worker reports besides its plain signals; named in the meta-object system so that logs and
// tests print the names and queued signals carry the values.
namespace WorkerStatus {
Q_NAMESPACE

// What a listing showed.
enum ListingStatus {
    NoBootloader = 0,
    OneBootloader = 1,
    SeveralBootloaders = 2, // also two with the same serial
    BootloaderNotOpened = 3, // found, but dfu-util may not open it
    UnusableSerial = 4, // one boot-loader whose serial cannot pin a command
    ToolUnavailable = 5, // the unpacked tool could not be run: nothing can be listed
    UnexpectedBootloader = 6, // one boot-loader, but not of the expected kind (its alternate settings)
};
Q_ENUM_NS(ListingStatus)

// How a download ended.
enum class DownloadOutcome {
    Succeeded, // the tool wrote the image and exited with 0; the board restarts
    ToolFailed, // the tool ran and failed
    ImageDamaged, // the image failed its check: nothing was written
    Dropped, // the judged board was no longer attached alone: nothing was written
};
Q_ENUM_NS(DownloadOutcome)

// How a check of the flash against the image ended.
enum class CheckOutcome {
    Matches,
    Differs, // read back in full, and not equal
    CouldNotRun, // the read-back failed or is incomplete: nothing was compared
    ImageDamaged, // the image failed its check: nothing was compared
    Dropped, // the board went away before it was read back
    NoRoom, // the computer had no room for the read-back (disk full or not writable): nothing compared
};
Q_ENUM_NS(CheckOutcome)

} // namespace WorkerStatus

using WorkerStatus::BootloaderNotOpened;
using WorkerStatus::ListingStatus;
using WorkerStatus::NoBootloader;
using WorkerStatus::OneBootloader;
using WorkerStatus::SeveralBootloaders;
using WorkerStatus::ToolUnavailable;
using WorkerStatus::UnexpectedBootloader;
using WorkerStatus::UnusableSerial;
