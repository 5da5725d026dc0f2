// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ProductTable.h"

#include <QByteArray>
#include <QString>

#include <array>

// The device's identity record from its one-time-programmable memory.
struct OTP_Info
{
    ProductInfo product;
    std::array<quint8, 8> extra {};
    bool valid = false;
    bool blank = false;

    QString toString() const;
};

OTP_Info parseOtpInfo(const QByteArray& bytes);
OTP_Info readOtpInfoFile(const QString& path);
