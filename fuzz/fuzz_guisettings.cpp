// libFuzzer target: the GUI settings reader, fed through a file as in the program.
#include "QuietLog.h"
#include "app/WorkingDir.h"
#include "ui/GuiSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <sanitizer/lsan_interface.h>

#include <cstddef>
#include <cstdint>

namespace {

// The file is rewritten for every input; on a RAM file system that costs no disk writes.
QString scratchFolderTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    return base + QStringLiteral("/fuzz_guisettings-XXXXXX");
}

QString writeSettingsFile(const char* data, qint64 size)
{
    static QTemporaryDir dir(scratchFolderTemplate());
    static const QString path = dir.filePath(QStringLiteral("settings_GUI.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data, size) != size)
        qFatal("cannot write %s", qPrintable(path));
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
