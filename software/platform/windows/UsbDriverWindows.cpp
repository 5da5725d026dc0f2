// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/UsbDriver.h"

#include "UsbDriverPackage.h"
#include "UsbDriverSigning.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

namespace {

// Gives the full path of the running executable with forward slashes, or an empty string when the
// system cannot tell it; callers must check for that.
QString programFile()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
        if (length == 0)
            return QString();
        // A path that does not fit is cut off and the returned length equals the buffer size, so
        // only a smaller length means the whole path arrived. Otherwise the buffer doubles, 260 to
        // 520 characters and so on, and the call is repeated.
        if (length < path.size())
            return QDir::fromNativeSeparators(QString::fromWCharArray(path.c_str(), int(length)));
        path.resize(path.size() * 2);
    }
}

QString programFilesFolder()
{
    // The system allocates this string and the caller must free it with CoTaskMemFree, even after
    // a failed call; a null pointer is accepted there.
    wchar_t* path = nullptr;
    QString folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &path)))
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    ::CoTaskMemFree(path);
    return folder;
}

// Asks the process token whether it runs with elevated rights, which is not the same as the user
// being an administrator: under UAC such a user's ordinary programs are not elevated. A query that
// fails counts as not elevated.
bool isElevated()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation {};
    DWORD size = 0;
    const bool elevated = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size)
        && elevation.TokenIsElevated;
    ::CloseHandle(token);
    return elevated;
}

UsbDriverResult failed(const QString& reason)
{
    qWarning().noquote() << "USB driver:" << reason;
    return { UsbDriverOutcome::Failed, reason };
}

// Install clears these files before making them again, and uninstall deletes them. A file of the
// package missing from this list would stay behind and keep the folder from being removed.
const QStringList packageFiles = { QLatin1String(usbDriverInfFileName),
    QLatin1String(usbDriverCatalogFileName), QStringLiteral("lumetra-m4-dfu.cdf") };

} // namespace

// The folder lies beside the executable: C:/Apps/tool.exe gives C:/Apps/driver. Empty when the
// executable's path is unknown.
QString usbDriverFolder()
{
    const QString program = programFile();
    return program.isEmpty() ? QString() : QFileInfo(program).absolutePath() + QStringLiteral("/driver");
}

// Clears away the earlier package, then writes the INF, makes the catalog, signs it, stages the
// package and binds it. Each step builds on the one before, so the first failure ends the run with
// that step's reason.
UsbDriverResult installUsbDriver(const QString& folder)
{
    qInfo().noquote() << "USB driver: installing the package for the boot-loader from"
                      << QDir::toNativeSeparators(folder);
    if (!isElevated())
        return failed(QStringLiteral("installing the USB driver needs an administrator: run it elevated"));
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return failed(
            QStringLiteral("the folder %1 could not be made").arg(QDir::toNativeSeparators(folder)));
    const QDir dir(folder);
    // A package installed before goes first, so that installing again leaves one package and one
    // certificate; its files are made again, as its catalog's key is gone.
    for (const UsbDriverStep& earlier : { unstageUsbDriver(), removeUsbDriverCertificates() })
        (earlier.ok ? qInfo() : qWarning()).noquote() << "USB driver: before installing:" << earlier.reason;
    for (const QString& name : packageFiles)
        QFile::remove(dir.filePath(name));

    // One variable carries the chain: after a failure the later steps are skipped and its reason
    // is still there for the single check below.
    UsbDriverStep step = writeUsbDriverInf(folder);
    if (step.ok)
        step = makeUsbDriverCatalog(folder);
    if (step.ok)
        step = signUsbDriverCatalog(dir.filePath(QLatin1String(usbDriverCatalogFileName)));
    if (!step.ok)
        return failed(step.reason);
    qInfo() << "USB driver: the catalog is signed and its certificate trusted on this computer";

    const QString inf = dir.filePath(QLatin1String(usbDriverInfFileName));
    // On success `reason` holds the package's name in the driver store, not an error.
    step = stageUsbDriver(inf);
    if (!step.ok)
        return failed(step.reason);
    qInfo().noquote() << "USB driver: staged in the driver store as" << step.reason;
    step = bindUsbDriver(inf);
    if (!step.ok)
        return failed(step.reason);
    qInfo().noquote() << "USB driver:" << step.reason;
    return { UsbDriverOutcome::Done, QStringLiteral("The USB driver is installed: %1.").arg(step.reason) };
}

UsbDriverResult uninstallUsbDriver(const QString& folder)
{
    qInfo().noquote() << "USB driver: removing the package for the boot-loader";
    if (!isElevated())
        return failed(QStringLiteral("removing the USB driver needs an administrator: run it elevated"));
    // Each part is taken away even when another fails, so that a second run has less to do.
    QStringList failures;
    const UsbDriverStep store = unstageUsbDriver();
    (store.ok ? qInfo() : qWarning()).noquote() << "USB driver:" << store.reason;
    if (!store.ok)
        failures << store.reason;
    const UsbDriverStep certificates = removeUsbDriverCertificates();
    (certificates.ok ? qInfo() : qWarning()).noquote() << "USB driver:" << certificates.reason;
    if (!certificates.ok)
        failures << certificates.reason;
    const QDir dir(folder);
    for (const QString& name : packageFiles) {
        // A file that is already gone is no failure, so uninstalling twice works. The check for an
        // empty folder matters because an empty QDir means the current directory, where files of
        // these names would be deleted.
        if (!folder.isEmpty() && QFile::exists(dir.filePath(name)) && !QFile::remove(dir.filePath(name)))
            failures << QStringLiteral("%1 could not be removed")
                            .arg(QDir::toNativeSeparators(dir.filePath(name)));
    }
    if (!folder.isEmpty())
        QDir().rmdir(folder); // only when empty: what others put there stays
    if (!failures.isEmpty())
        return { UsbDriverOutcome::Failed, failures.join(QStringLiteral("; ")) };
    return { UsbDriverOutcome::Done, QStringLiteral("The USB driver is removed.") };
}

// Starts this program again with administrator's rights and blocks until that run ends. Only its
// exit code comes back, so the detailed reason for a failure stays with the elevated run.
UsbDriverResult requestElevatedUsbDriverInstall()
{
    // What runs elevated is this program's own file, and only where the installer put it: under Program
    // Files, which only administrators can change. A copy in a folder the user can write (Downloads, the
    // desktop) could be swapped, or given a planted DLL or driver file, by any program the user runs,
    // which would then get an administrator's rights from the user's "yes".
    const QString program = programFile();
    const QString programFiles = programFilesFolder();
    // The added slash keeps "C:/Program Files (x86)/..." from matching "C:/Program Files". Both
    // paths use forward slashes by now, and case is ignored as Windows does in file names.
    if (program.isEmpty() || programFiles.isEmpty()
        || !program.startsWith(programFiles + QLatin1Char('/'), Qt::CaseInsensitive))
        return failed(
            QStringLiteral("this copy of the program is not installed under %1: install it with its "
                           "installer, which offers the USB driver")
                .arg(QDir::toNativeSeparators(
                    programFiles.isEmpty() ? QStringLiteral("Program Files") : programFiles)));

    // Must outlive the ShellExecuteExW call, since `request` only points into it.
    const std::wstring file = QDir::toNativeSeparators(program).toStdWString();
    SHELLEXECUTEINFOW request {};
    request.cbSize = sizeof(request);
    // SEE_MASK_NOCLOSEPROCESS is what hands back the process handle waited on below;
    // SEE_MASK_FLAG_NO_UI leaves the reporting of errors to this function.
    request.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    request.lpVerb = L"runas";
    request.lpFile = file.c_str();
    request.lpParameters = L"--install-usb-driver";
    request.nShow = SW_HIDE;
    qInfo() << "USB driver: asking the system to run the install elevated";
    if (!::ShellExecuteExW(&request)) {
        const DWORD error = ::GetLastError();
        // Refusing the elevation prompt is the user's choice, so it gets its own outcome and is
        // logged as information, not as a warning.
        if (error == ERROR_CANCELLED) {
            qInfo() << "USB driver: the user declined the elevation";
            return { UsbDriverOutcome::Declined,
                QStringLiteral("The USB driver was not installed: not allowed.") };
        }
        return failed(QStringLiteral("the elevated install did not start: %1").arg(windowsErrorText(error)));
    }
    // A successful call may still give no handle, and without one the result of the install cannot
    // be known.
    if (!request.hProcess)
        return failed(QStringLiteral("the elevated install started, but cannot be awaited"));
    ::WaitForSingleObject(request.hProcess, INFINITE);
    // Starts as a failure, so that an exit code that cannot be read is not taken for success.
    DWORD status = 1;
    ::GetExitCodeProcess(request.hProcess, &status);
    ::CloseHandle(request.hProcess);
    if (status != 0)
        return failed(
            QStringLiteral("the elevated install ended with status %1; run \"%2\" --install-usb-driver "
                           "in an administrator's console to see why")
                .arg(status)
                .arg(QDir::toNativeSeparators(program)));
    qInfo() << "USB driver: the elevated install succeeded";
    return { UsbDriverOutcome::Done, QStringLiteral("The USB driver is installed.") };
}
