// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QCoreApplication;
class QStringList;

// What the command line asks for.
struct OptionRequest
{
    enum class Action { Run, Help, Version, Invalid, InstallUsbDriver, UninstallUsbDriver };
    Action action = Action::Run;
    QString error; // for Invalid: what was not understood
    bool useSimulator = false;
    bool noUseSimulator = false;
    bool useLogWindow = false;
};

// Exit statuses of the command line: a request for help or the version, and a line not understood.
constexpr int optionsAnsweredExitCode = 0;
constexpr int optionErrorExitCode = 2;
// The USB driver's install or removal (Windows) failed or was not allowed; on other systems, where it is
// not needed, they end as an option not understood.
constexpr int usbDriverFailedExitCode = 1;

// Reads an argument list (the program name first) without acting on it. Switches may be compacted
// (-sl); anything that is no switch, a stray word included, is an error.
OptionRequest readOptionArguments(const QStringList& arguments);

// What the command line asks for, read before the application object exists, that is without a display
// and before the one-copy lock: the toolkit's own options (-platform, -style, -reverse, ...) are passed
// over, as the application object will take them out. Whatever is not Run is answered there and then:
// help, version, and an option or argument that is neither the program's nor the toolkit's.
OptionRequest readOptionsBeforeWindowSystem(const QStringList& arguments);

QString usageText();
// The program's version, the embedded firmware's revision and the embedded dfu-util's version.
QString versionText();

// Answers --help and --version on standard output and ends the process with 0; a line not understood
// ends it with the usage on standard error and 2; --install-usb-driver and --uninstall-usb-driver do
// their work and end it with 0 or 1 (2 where no driver is needed). Returns only when the program is to
// run.
void answerInformationRequest(const OptionRequest& request);

// Reads -s/--use-simulator, -S/--no-use-simulator and -l/--use-log-window into the process-wide flags;
// help, version and errors end the process as answerInformationRequest says.
void parseOptions(const QCoreApplication& application);
// The same over an explicit argument list (the program name first).
void parseOptionArguments(const QStringList& arguments);
