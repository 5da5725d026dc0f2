// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

enum class ListingCode {
    no_dfu_device = 0,
    one_dfu_device = 1,
    invalid_dfu_device = 2,
    multiple_dfu_devices = 3,
};

struct ListingClassification
{
    ListingCode code = ListingCode::no_dfu_device;
    QStringList serials;
};

struct DeviceListing
{
    int status = 1; // 0: exactly one usable boot-loader
    QStringList serials;
    // What dfu-util said about each boot-loader it found but could not open (most often: no
    // permission); it lists such a device nowhere else and still exits with 0.
    QStringList unopened;
};

ListingClassification classifyListing(const QString& output);
// The lines of a tool's output that report a boot-loader (0483:df11) it could not open.
QStringList unopenedBootloaders(const QString& output);
DeviceListing listDfuDevices();
