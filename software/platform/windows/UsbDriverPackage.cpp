// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsbDriverPackage.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <windows.h>

#include <mscat.h>
#include <newdev.h>
#include <setupapi.h>

const wchar_t usbDriverHardwareId[] = L"USB\\VID_0483&PID_DF11";
const char usbDriverInfFileName[] = "lumetra-m4-dfu.inf";
const char usbDriverCatalogFileName[] = "lumetra-m4-dfu.cat";

namespace {

// The line that tells the store's copies of this package from every other: its catalog's name.
const QByteArray catalogLine = QByteArray("CatalogFile = ") + usbDriverCatalogFileName;

std::wstring nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// Called back by the catalog functions, both on opening the definition and on listing its members.
// It only logs; whether the step failed is decided in makeUsbDriverCatalog from what those
// functions return.
void WINAPI logDefinitionError(DWORD area, DWORD localError, WCHAR* line)
{
    qWarning().nospace() << "USB driver: the catalog definition has an error (area " << area << ", error "
                         << Qt::hex << localError << Qt::dec
                         << ") at: " << (line ? QString::fromWCharArray(line) : QString());
}

} // namespace

// Takes last-error codes and HRESULTs alike. On an English system code 5 gives "Access is denied.
// (0x00000005)"; a code the system has no text for gives only "error" and the number.
QString windowsErrorText(unsigned long code)
{
    // The system's own text for 0 speaks of success, which would mislead inside a failure message.
    if (code == 0)
        return QStringLiteral("the system gave no reason (error 0)");
    wchar_t* text = nullptr;
    // With the allocate flag the system makes the buffer and writes its address into text, hence
    // the cast of a pointer to a pointer and the LocalFree below. No arguments are passed for
    // placeholders in the message, so they must be left as they stand.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const QString words = length ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
    if (text)
        ::LocalFree(text);
    const QString number = QStringLiteral("0x%1").arg(code, 8, 16, QLatin1Char('0'));
    // Both values go in with one arg call, which replaces in a single pass. A placeholder such as
    // %1 left in the system's words is therefore not taken for one of ours.
    return words.isEmpty() ? QStringLiteral("error %1").arg(number)
                           : QStringLiteral("%1 (%2)").arg(words, number);
}

// The text contains catalogLine itself, and unstageUsbDriver knows the store's copies by those
// very bytes. Changing the catalog's name or the spacing of that line would leave copies staged
// earlier unrecognised. The hardware id in the three model sections must agree with
// usbDriverHardwareId, which bindUsbDriver looks for.
QByteArray usbDriverInfText()
{
    // The interface GUID is this product's own; libusb finds the device by any interface GUID it has.
    return QByteArray("; The STM32 boot-loader of the Lumetra M4 with Windows' own WinUSB driver.\r\n"
                      "; Made on this computer by the Lumetra Firmware Upgrade Tool.\r\n"
                      "[Version]\r\n"
                      "Signature = \"$Windows NT$\"\r\n"
                      "Class = USBDevice\r\n"
                      "ClassGuid = {88BAE032-5A81-49f0-BC3D-A4FF138216D6}\r\n"
                      "Provider = %Provider%\r\n")
        + catalogLine
        + "\r\n"
          "DriverVer = 12/01/2026,1.0.0.0\r\n"
          "\r\n"
          "[Manufacturer]\r\n"
          "%Provider% = Lumetra, NTamd64, NTarm64, NTx86\r\n"
          "\r\n"
          "[Lumetra.NTamd64]\r\n"
          "%DeviceName% = Lumetra_Dfu, USB\\VID_0483&PID_DF11\r\n"
          "\r\n"
          "[Lumetra.NTarm64]\r\n"
          "%DeviceName% = Lumetra_Dfu, USB\\VID_0483&PID_DF11\r\n"
          "\r\n"
          "[Lumetra.NTx86]\r\n"
          "%DeviceName% = Lumetra_Dfu, USB\\VID_0483&PID_DF11\r\n"
          "\r\n"
          "[Lumetra_Dfu]\r\n"
          "Include = winusb.inf\r\n"
          "Needs = WINUSB.NT\r\n"
          "\r\n"
          "[Lumetra_Dfu.Services]\r\n"
          "Include = winusb.inf\r\n"
          "Needs = WINUSB.NT.Services\r\n"
          "\r\n"
          "[Lumetra_Dfu.HW]\r\n"
          "AddReg = Lumetra_Dfu_AddReg\r\n"
          "\r\n"
          "[Lumetra_Dfu_AddReg]\r\n"
          "HKR,,DeviceInterfaceGUIDs,0x10000,\"{6E3A1B52-8E0C-4F4B-9C1A-3D5F7B2C9A41}\"\r\n"
          "\r\n"
          "[Strings]\r\n"
          "Provider = \"Lumetra\"\r\n"
          "DeviceName = \"STM32 boot-loader (Lumetra M4)\"\r\n";
}

// QSaveFile writes to a temporary file and puts it in place on commit, so a failure leaves no
// half-written INF. This step must come before makeUsbDriverCatalog, which hashes the file as it
// is on disk; a later change to the INF would no longer match the catalog.
UsbDriverStep writeUsbDriverInf(const QString& folder)
{
    QSaveFile file(QDir(folder).filePath(QLatin1String(usbDriverInfFileName)));
    const QByteArray text = usbDriverInfText();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()
        || !file.commit())
        return {
            false,
            QStringLiteral("the INF could not be written to %1: %2").arg(file.fileName(), file.errorString())
        };
    return { true, QString() };
}

// Writes a definition file, lets the system's functions build the catalog from it and checks the
// result in three ways: the number of members, the closing call and the file itself. The INF must
// already be in the folder. The catalog comes out unsigned; signUsbDriverCatalog signs it
// afterwards.
UsbDriverStep makeUsbDriverCatalog(const QString& folder)
{
    const QDir dir(folder);
    const QString definitionPath = dir.filePath(QStringLiteral("lumetra-m4-dfu.cdf"));
    // Version 1 catalogs (SHA-1 member hashes) are the ones every Windows from 7 on reads; the
    // signature over the catalog is SHA-256. OSAttr names the versions the package is for.
    const QString definition
        = QStringLiteral("[CatalogHeader]\r\n"
                         "Name=%1\r\n"
                         "ResultDir=%2\r\n"
                         "PublicVersion=0x00000001\r\n"
                         "EncodingType=0x00010001\r\n"
                         "CATATTR1=0x10010001:OSAttr:2:6.1,2:6.2,2:6.3,2:10.0\r\n"
                         "\r\n"
                         "[CatalogFiles]\r\n"
                         "<hash>%3=%4\r\n")
              .arg(QLatin1String(usbDriverCatalogFileName), QDir::toNativeSeparators(dir.absolutePath()),
                  QLatin1String(usbDriverInfFileName),
                  QDir::toNativeSeparators(dir.absoluteFilePath(QLatin1String(usbDriverInfFileName))));
    {
        // UTF-16 with its byte-order mark, so that a folder name outside the code page comes through.
        QSaveFile file(definitionPath);
        // The mark is given as two bytes in little-endian order, matching the code units utf16()
        // returns on Windows. QString counts code units of two bytes each, hence the size times 2
        // in the next line.
        QByteArray bytes("\xFF\xFE", 2);
        bytes.append(reinterpret_cast<const char*>(definition.utf16()), definition.size() * 2);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            return { false,
                QStringLiteral("the catalog definition could not be written: %1").arg(file.errorString()) };
    }
    // An older catalog has to go first, or the check for the file at the end could be met by one
    // from an earlier run.
    QFile::remove(dir.filePath(QLatin1String(usbDriverCatalogFileName)));

    // The open call takes a writable string, so it gets a copy of its own instead of a const
    // pointer.
    std::wstring definitionNative = nativePath(definitionPath);
    UsbDriverStep step;
    ::SetLastError(ERROR_SUCCESS);
    CRYPTCATCDF* const cdf = ::CryptCATCDFOpen(&definitionNative[0], logDefinitionError);
    if (!cdf) {
        // The last error was set to success before the call, so a 0 here means that the function
        // failed without giving a reason, and not that some earlier call left its code behind.
        step.reason = QStringLiteral("the system's catalog functions did not open the definition: %1")
                          .arg(windowsErrorText(::GetLastError()));
    } else {
        // Each call hashes one member; the catalog is written when the definition is closed.
        CRYPTCATMEMBER* member = nullptr;
        int members = 0;
        // Each call takes the tag returned before it and gives the next, starting from null; a
        // null result ends the list. Only the INF is named in the definition, so the count must
        // come to exactly 1.
        for (LPWSTR tag = nullptr; (tag = ::CryptCATCDFEnumMembersByCDFTagEx(
                                        cdf, tag, logDefinitionError, &member, FALSE, nullptr));)
            ++members;
        const bool closed = ::CryptCATCDFClose(cdf) != FALSE;
        // Read straight after the close, because the calls that follow may overwrite it.
        const DWORD closeError = ::GetLastError();
        // The count is checked first: a catalog that closed well but does not hold the INF's hash
        // is of no use to the package.
        if (members != 1)
            step.reason = QStringLiteral("the system's catalog functions took %1 files, not the INF alone")
                              .arg(members);
        else if (!closed)
            step.reason = QStringLiteral("the system's catalog functions did not write the catalog: %1")
                              .arg(windowsErrorText(closeError));
        else if (!QFile::exists(dir.filePath(QLatin1String(usbDriverCatalogFileName))))
            step.reason = QStringLiteral("the system's catalog functions left no catalog file");
        else
            step.ok = true;
    }
    QFile::remove(definitionPath);
    return step;
}

// The INF names its catalog without a path, so the signed catalog must lie beside it in the same
// folder when the package is staged.
UsbDriverStep stageUsbDriver(const QString& infPath)
{
    wchar_t storeName[MAX_PATH] = {};
    wchar_t* component = nullptr;
    if (!::SetupCopyOEMInfW(
            nativePath(infPath).c_str(), nullptr, SPOST_PATH, 0, storeName, MAX_PATH, nullptr, &component))
        return { false,
            QStringLiteral("the system did not take the driver package into its driver store: %1")
                .arg(windowsErrorText(::GetLastError())) };
    // The system fills storeName with the full path of its copy and points component at the file
    // name inside it: for C:\Windows\INF\oem12.inf the reason becomes oem12.inf.
    return { true, QString::fromWCharArray(component ? component : storeName) };
}

UsbDriverStep bindUsbDriver(const QString& infPath)
{
    BOOL restart = FALSE;
    // Forced: the user asked for this driver, also over one bound by hand before.
    if (::UpdateDriverForPlugAndPlayDevicesW(
            nullptr, usbDriverHardwareId, nativePath(infPath).c_str(), INSTALLFLAG_FORCE, &restart))
        return { true,
            restart ? QStringLiteral("bound to the connected boot-loader; the computer must restart first")
                    : QStringLiteral("bound to the connected boot-loader") };
    // Taken before any other call can change it, since it is both compared and put into words.
    // With no such device present the step still counts as done: the package staged earlier is
    // what serves a device plugged in later.
    const DWORD error = ::GetLastError();
    if (error == ERROR_NO_SUCH_DEVINST)
        return { true, QStringLiteral("no boot-loader connected: it is bound when one is plugged in") };
    return { false,
        QStringLiteral("the system did not bind the driver to the connected boot-loader: %1")
            .arg(windowsErrorText(error)) };
}

// Looks through the system's INF folder for files that hold this package's catalog line, so it
// needs no record of the names that stageUsbDriver reported. One copy that cannot be removed does
// not stop the others. Finding none is a success with "0 copies removed".
UsbDriverStep unstageUsbDriver()
{
    wchar_t windowsFolder[MAX_PATH] = {};
    if (!::GetWindowsDirectoryW(windowsFolder, MAX_PATH))
        return { false,
            QStringLiteral("the system's folder is unknown: %1").arg(windowsErrorText(::GetLastError())) };
    const QDir infFolder(QString::fromWCharArray(windowsFolder) + QStringLiteral("/INF"));
    int removed = 0;
    QStringList failures;
    // Windows names its copies oemN.inf; Wine keeps the package's own name.
    const QStringList patterns { QStringLiteral("oem*.inf"), QLatin1String(usbDriverInfFileName) };
    for (const QString& name : infFolder.entryList(patterns, QDir::Files)) {
        QFile file(infFolder.filePath(name));
        // The catalog line stands in the [Version] section near the top, so the first 64 KB are
        // more than enough for a copy of this short INF. A file that cannot be opened is passed
        // over like one that belongs to another package.
        if (!file.open(QIODevice::ReadOnly) || !file.read(64 * 1024).contains(catalogLine))
            continue;
        // Closed before the removal, so that our own open handle does not stand in the way of
        // deleting the file.
        file.close();
        // The call wants the bare file name, not a path. The force flag removes the package even
        // while a device still uses it.
        if (::SetupUninstallOEMInfW(name.toStdWString().c_str(), SUOI_FORCEDELETE, nullptr))
            ++removed;
        else
            failures << QStringLiteral("%1: %2").arg(name, windowsErrorText(::GetLastError()));
    }
    if (!failures.isEmpty())
        return { false,
            QStringLiteral("the system did not remove the driver package from its store (%1)")
                .arg(failures.join(QStringLiteral("; "))) };
    return { true, QStringLiteral("%1 copies removed from the driver store").arg(removed) };
}
