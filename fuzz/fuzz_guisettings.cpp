// libFuzzer target: the GUI settings reader, fed through a file as in the program.
#include "QuietLog.h"
#include "ui/GuiSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

// A file on disk is rewritten for every input; on a RAM file system that costs no disk writes.
QString scratchFolderTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    return base + QStringLiteral("/fuzz_guisettings-XXXXXX");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir(scratchFolderTemplate());
    static const QString path = dir.filePath(QStringLiteral("settings_GUI.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    file.close();

    const GuiSettings settings(path);
    if (!settings.valid)
        qFatal("settings not valid after parsing");
    QString text;
    QDebug(&text) << settings;
    (void)settings.labelText(QStringLiteral("status_noDev"));
    return 0;
}
