// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ProductTable.h"

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

// The identification block near the start of a firmware image.
struct FW_Info
{
    ProductInfo product;
    QString name;
    QString rev;
    QVector<QPair<QString, QString>> details;
    bool valid = false;

    QString toString() const;
};

FW_Info parseFwInfo(const QByteArray& bytes);
FW_Info readFwInfoFile(const QString& path);
// A 32-byte zero-terminated text field; bytes past the end of the data count as zero.
QString readFixedString(const QByteArray& bytes, int offset);
// The info block of the embedded image, read from the working directory on the first call.
const FW_Info& desiredFwInfo();
