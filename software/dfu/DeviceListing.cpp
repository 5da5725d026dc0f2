// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceListing.h"

#include "ToolRunner.h"

#include <QRegularExpression>
#include <QVector>

namespace {

// The boot-loader reports one alternate setting per memory region: flash, option bytes, OTP and
// device feature; a single healthy device therefore shows up on four lines.
constexpr int linesPerDevice = 4;

} // namespace

ListingClassification classifyListing(const QString& output)
{
    // Compiled once and only read afterwards; initialisation of function-local statics is thread-safe.
    static const QRegularExpression deviceLine(QStringLiteral("^Found DFU: \\[0483:df11\\] ver=2200"));
    static const QRegularExpression serialField(QStringLiteral("serial=\"([^\"]*)\""));
    static const QRegularExpression hexSerial(QStringLiteral("^[0-9a-fA-F]+$"));
    static const QRegularExpression altField(QStringLiteral("\\balt=(\\d+)"));
    static const QRegularExpression pathField(QStringLiteral("\\bpath=\"([^\"]*)\""));

    // dfu-util prints the alternate settings of one boot-loader together, from the highest down: a
    // line starts another boot-loader when its serial or bus path changes, or its setting does not
    // go down. So two boot-loaders with the same serial are still two.
    struct Seen
    {
        QString serial;
        QString path;
        int alt = -1;
        int lines = 0;
    };
    QVector<Seen> devices;
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (!deviceLine.match(line).hasMatch())
            continue;
        const QString serial = serialField.match(line).captured(1);
        const QString path = pathField.match(line).captured(1);
        const QRegularExpressionMatch altMatch = altField.match(line);
        const int alt = altMatch.hasMatch() ? altMatch.captured(1).toInt() : -1;
        const bool continues = !devices.isEmpty() && devices.constLast().serial == serial
            && devices.constLast().path == path && alt >= 0 && alt < devices.constLast().alt;
        if (!continues)
            devices.append(Seen { serial, path, alt, 0 });
        devices.last().alt = alt;
        ++devices.last().lines;
    }

    ListingClassification result;
    for (const Seen& device : devices)
        result.serials.append(device.serial);
    if (devices.isEmpty()) {
        result.code = ListingCode::no_dfu_device;
    } else if (devices.size() > 1) {
        result.code = ListingCode::multiple_dfu_devices;
    } else if (!hexSerial.match(devices.constFirst().serial).hasMatch()) {
        result.code = ListingCode::unusable_serial;
        result.unusableSerial = devices.constFirst().serial;
        result.serials.clear();
    } else {
        result.code = devices.constFirst().lines == linesPerDevice ? ListingCode::one_dfu_device
                                                                   : ListingCode::invalid_dfu_device;
    }
    if (devices.size() == 1)
        result.alternateSettings = devices.constFirst().lines;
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

DeviceListing listDfuDevices(ToolRunner& runner)
{
    DeviceListing listing;
    const ToolResult run = runner.runTool(ToolCommand::ListDevices);
    // The runner has logged the failure already.
    listing.toolUnavailable = run.toolUnavailable;
    if (run.exitCode != 0)
        return listing;

    const ListingClassification classification = classifyListing(run.output);
    listing.status = classification.code == ListingCode::one_dfu_device ? 0 : 1;
    listing.serials = classification.serials;
    listing.unusableSerial = classification.code == ListingCode::unusable_serial;
    listing.unusableSerialText = classification.unusableSerial;
    if (classification.code == ListingCode::invalid_dfu_device)
        listing.unexpectedSettings = classification.alternateSettings;
    listing.unopened = unopenedBootloaders(run.errorOutput) + unopenedBootloaders(run.output);
    return listing;
}
