// SPDX-License-Identifier: GPL-3.0-or-later
#include "StartFailure.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

namespace {

const char programTitle[] = "Lumetra Firmware Upgrade Tool";

} // namespace

void endWithoutWindowSystem(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", text.constData());
    // Qt aborts the program once the handler of a fatal message returns, so the fatal path below
    // has to end it itself.
    if (type != QtFatalMsg)
        return;
    std::fprintf(stderr,
        "%s: cannot start: no window can be opened (is a display available?). Nothing was changed.\n",
        programTitle);
    std::fflush(stderr);
    // No exit handlers or static destructors run here, since the application object is still being
    // constructed. _Exit need not flush the streams either, hence the fflush before it.
    std::_Exit(startFailureExitCode);
}

void reportStartFailure(const QString& text)
{
    std::fprintf(stderr, "%s: %s\n", programTitle, text.toLocal8Bit().constData());
    std::fflush(stderr);
    // On the platforms without a screen (tests, remote sessions without a display) nobody could
    // answer the box.
    const QString platform = QGuiApplication::platformName();
    // The line on standard error is already out and flushed, so returning here loses nothing but a
    // box that would wait forever.
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    QMessageBox::critical(nullptr, QString::fromLatin1(programTitle), text);
}

QString noWorkingDirectoryText(const QString& reasons)
{
    return QStringLiteral("Cannot start: there is no folder where the firmware and the tool can be unpacked "
                          "and run. Tried: %1.")
        .arg(reasons);
}
