// SPDX-License-Identifier: GPL-3.0-or-later
// What Explorer, the Start menu and the system read from the built files, under Wine: the program's
// version information, icon and manifest, and the embedded tool's manifest.
#include <QtTest>

#include <windows.h>

namespace {

// Returns a null string when the file has no version block or the block lacks the name. The
// expected texts are not empty, so both cases fail the comparison.
QString versionValue(const QString& file, const QString& name)
{
    const std::wstring path = QDir::toNativeSeparators(file).toStdWString();
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0)
        return {};
    QByteArray block(int(size), '\0');
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
        return {};
    void* value = nullptr;
    UINT length = 0;
    // The block keeps its strings by language and code page: 0409 is US English and 04B0 is 1200,
    // Unicode. Strings stored under another pair are not found.
    const std::wstring key = (QStringLiteral("\\StringFileInfo\\040904B0\\") + name).toStdWString();
    if (!::VerQueryValueW(block.constData(), key.c_str(), &value, &length) || length == 0)
        return {};
    // The length counts the closing null, so "Lumetra" is reported as 8 and read as 7 characters.
    // The value points into `block`, so it is copied before that goes.
    return QString::fromWCharArray(static_cast<const wchar_t*>(value), int(length) - 1);
}

// The manifest that the system reads when it starts the file (resource 1 of type RT_MANIFEST).
QByteArray manifest(const QString& file)
{
    // Mapped as data only: no code of the file runs and its imports are not loaded.
    const HMODULE module = ::LoadLibraryExW(QDir::toNativeSeparators(file).toStdWString().c_str(), nullptr,
        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return {};
    // Stays empty if the resource is missing, which manifests() reports with the file's name. The
    // bytes are copied, because the resource memory is gone after FreeLibrary.
    QByteArray text;
    if (const HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        if (const HGLOBAL loaded = ::LoadResource(module, resource))
            text = QByteArray(
                static_cast<const char*>(::LockResource(loaded)), int(::SizeofResource(module, resource)));
    }
    ::FreeLibrary(module);
    return text;
}

} // namespace

class TestWindowsResources : public QObject
{
    Q_OBJECT

private slots:
    void programVersionInformation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("product") << "ProductName"
                                 << "Lumetra Firmware Upgrade Tool";
        QTest::newRow("company") << "CompanyName"
                                 << "Lumetra";
        QTest::newRow("description") << "FileDescription"
                                     << "Lumetra Firmware Upgrade Tool";
        QTest::newRow("file version") << "FileVersion" << QStringLiteral(LUMETRA_VERSION);
        QTest::newRow("product version") << "ProductVersion" << QStringLiteral(LUMETRA_VERSION);
        QTest::newRow("file name") << "OriginalFilename"
                                   << "lumetra-upgrade.exe";
    }

    void programVersionInformation()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(versionValue(QStringLiteral(LUMETRA_PROGRAM), name), expected);
    }

    void programIcon()
    {
        const std::wstring path = QDir::toNativeSeparators(QStringLiteral(LUMETRA_PROGRAM)).toStdWString();
        HICON large = nullptr;
        // Index -1 asks for the number of icons instead of taking one out. Exactly one is
        // expected, so a second icon in the program fails here.
        QCOMPARE(::ExtractIconExW(path.c_str(), -1, nullptr, nullptr, 0), 1u);
        QCOMPARE(::ExtractIconExW(path.c_str(), 0, &large, nullptr, 1), 1u);
        QVERIFY(large);
        // GetIconInfo makes new copies of both bitmaps. They belong to the caller and are deleted
        // below, apart from the icon itself.
        ICONINFO info = {};
        QVERIFY(::GetIconInfo(large, &info));
        BITMAP bitmap = {};
        QVERIFY(::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap));
        QVERIFY(bitmap.bmWidth >= 32);
        ::DeleteObject(info.hbmColor);
        ::DeleteObject(info.hbmMask);
        ::DestroyIcon(large);
    }

    void manifests_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArrayList>("declares");
        // Run without asking for elevation, use UTF-8 as the process code page, and declare
        // support for Windows 10. The texts are compared byte for byte, so a different layout
        // inside a tag would fail.
        const QByteArrayList both
            = { "level=\"asInvoker\"", ">UTF-8</activeCodePage>", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" };
        // Only the program is checked for display scaling. Newer systems read dpiAwareness and
        // older ones dpiAware, so both are expected.
        QTest::newRow("the program") << QStringLiteral(
            LUMETRA_PROGRAM) << both + QByteArrayList { ">PerMonitor</dpiAwareness>", ">true/pm</dpiAware>" };
        QTest::newRow("the embedded tool") << QStringLiteral(LUMETRA_EMBEDDED_TOOL) << both;
    }

    void manifests()
    {
        QFETCH(QString, file);
        QFETCH(QByteArrayList, declares);
        const QByteArray text = manifest(file);
        QVERIFY2(!text.isEmpty(), qPrintable(file));
        for (const QByteArray& declaration : declares)
            QVERIFY2(text.contains(declaration), declaration.constData());
    }
};

QTEST_GUILESS_MAIN(TestWindowsResources)
#include "tst_windowsresources.moc"
