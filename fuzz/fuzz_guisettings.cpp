// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the GUI settings reader, fed through a file as in the program.
#include "QuietLog.h"
#include "platform/WorkingDir.h"
#include "ui/GuiSettings.h"

#include <QJsonDocument>

#include <sanitizer/lsan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace {

// The input is rewritten for every run into a file that lives only in memory and has no name in any
// folder: libFuzzer ends the process without running destructors, so a real temporary file would
// stay behind. The program's reader opens it through its /proc path like any other file.
QString writeSettingsFile(const char* data, qint64 size)
{
    static const int fd = memfd_create("settings_GUI.json", 0);
    static const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size_t(size), 0) != size)
        qFatal("cannot write the settings file");
    return path;
}

void readSettings(const QString& path)
{
    const GuiSettings settings(path);
    if (!settings.valid)
        qFatal("settings not valid after parsing");
    QString text;
    QDebug(&text) << settings;
    (void)settings.labelText(QStringLiteral("status_noDev"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Qt 5.15's JSON parser leaks the earlier value of a repeated key when that value is an array or
    // object ({"a":[1],"a":2}). Qt's frames carry no symbols and no frame pointers, so no narrow
    // suppression can name that leak. The raw input therefore runs with leak checks off (memory
    // errors and undefined behaviour are still caught); the same document, written back by Qt
    // without repeated keys, then runs again with leak checks on. The reader sees only the parsed
    // document, so the second run reaches every path of this program's code that the first one does.
    QByteArray canonical;
    {
        const __lsan::ScopedDisabler qtLeaksRepeatedKeys;
        const QString path = writeSettingsFile(reinterpret_cast<const char*>(data), qint64(size));
        readSettings(path);
        canonical = QJsonDocument::fromJson(readTextFile(path).toUtf8()).toJson(QJsonDocument::Compact);
    }
    readSettings(writeSettingsFile(canonical.constData(), canonical.size()));
    return 0;
}
