// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceListing.h"

#include "ToolRunner.h"

#include <QDebug>
#include <QRegularExpression>

namespace {

// The boot-loader reports one alternate setting per memory region: flash, option bytes, OTP and
// device feature; a single healthy device therefore shows up on four lines.
constexpr int linesPerDevice = 4;

} // namespace

ListingClassification classifyListing(const QString& output)
{
    // Compiled once and only read afterwards; initialisation of function-local statics is thread-safe.
    static const QRegularExpression deviceLine(QStringLiteral("^Found DFU: \\[0483:df11\\] ver=2200"));
    static const QRegularExpression serialField(QStringLiteral("serial=\"([0-9a-fA-F]+)\""));

    ListingClassification result;
    int matchedLines = 0;
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (!deviceLine.match(line).hasMatch())
            continue;
        const QRegularExpressionMatch serial = serialField.match(line);
        if (!serial.hasMatch()) {
            qDebug() << line;
            result.code = ListingCode::no_dfu_device;
            return result;
        }
        ++matchedLines;
        const QString number = serial.captured(1);
        // dfu-util prints all lines of one device together, so only the previous entry can repeat.
        if (result.serials.isEmpty() || result.serials.constLast() != number)
            result.serials.append(number);
    }

    switch (result.serials.size()) {
    case 0:
        result.code = ListingCode::no_dfu_device;
        break;
    case 1:
        result.code
            = matchedLines == linesPerDevice ? ListingCode::one_dfu_device : ListingCode::invalid_dfu_device;
        break;
    default:
        result.code = ListingCode::multiple_dfu_devices;
        break;
    }
    return result;
}

QStringList unopenedBootloaders(const QString& output)
{
    // dfu-util writes "dfu-util: Cannot open DFU device 0483:df11 found on devnum 11
    // (LIBUSB_ERROR_ACCESS)" on its error channel; older versions leave out the part from "found".
    static const QRegularExpression openFailure(QStringLiteral("Cannot open DFU device 0483:df11\\b"));

    QStringList lines;
    for (QString line : output.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (openFailure.match(line).hasMatch())
            lines.append(line);
    }
    return lines;
}

DeviceListing listDfuDevices()
{
    DeviceListing listing;
    const ToolResult run = runTool(ToolCommand::ListDevices);
    // The runner has logged the failure already.
    if (run.exitCode != 0)
        return listing;

    const ListingClassification classification = classifyListing(run.output);
    listing.status = classification.code == ListingCode::one_dfu_device ? 0 : 1;
    listing.serials = classification.serials;
    listing.unopened = unopenedBootloaders(run.errorOutput) + unopenedBootloaders(run.output);
    return listing;
}
