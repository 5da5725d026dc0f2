// libFuzzer target: the GUI settings reader, fed through a file as in the program.
#include "QuietLog.h"
#include "ui/GuiSettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.path() + QStringLiteral("/settings_GUI.json");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    file.close();
    const GuiSettings settings(path);
    QString text;
    QDebug(&text) << settings;
    (void)settings.labelText(QStringLiteral("status_noDev"));
    return 0;
}
