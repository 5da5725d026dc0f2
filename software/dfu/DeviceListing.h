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
};

ListingClassification classifyListing(const QString& output);
DeviceListing listDfuDevices();
