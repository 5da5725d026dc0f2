// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

enum class ListingCode {
    no_dfu_device = 0,
    one_dfu_device = 1,
    invalid_dfu_device = 2,
    multiple_dfu_devices = 3,
    // One boot-loader whose serial cannot pin a command: empty or not hexadecimal.
    unusable_serial = 4,
};

struct ListingClassification
{
    ListingCode code = ListingCode::no_dfu_device;
    // One entry per boot-loader; two boot-loaders may carry the same serial.
    QStringList serials;
    // The serial text of a boot-loader whose serial cannot pin a command, as the tool printed it.
    QString unusableSerial;
    // How many alternate settings (listing lines) the one boot-loader showed.
    int alternateSettings = 0;
};

struct DeviceListing
{
    int status = 1; // 0: exactly one usable boot-loader
    QStringList serials;
    // What dfu-util said about each boot-loader it found but could not open (most often: no
    // permission); it lists such a device nowhere else and still exits with 0.
    QStringList unopened;
    // One boot-loader was listed, but its serial cannot pin a command (empty or not hexadecimal).
    bool unusableSerial = false;
    // The unpacked tool could not be run (its working directory is lost and could not be made again).
    bool toolUnavailable = false;
    QString unusableSerialText;
    // One boot-loader was listed, but with other than the four alternate settings of the expected
    // kind; how many it showed.
    int unexpectedSettings = 0;
};

ListingClassification classifyListing(const QString& output);
// The lines of a tool's output that report a boot-loader (0483:df11) it could not open.
QStringList unopenedBootloaders(const QString& output);
class ToolRunner;
DeviceListing listDfuDevices(ToolRunner& runner);
