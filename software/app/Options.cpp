// SPDX-License-Identifier: GPL-3.0-or-later
#include "Options.h"

#include "AppGlobals.h"
#include "ToolkitOptions.h"
#include "dfu/Simulator.h"
#include "dfu/ToolRunner.h"
#include "platform/CommandLineAnswer.h"
#include "platform/UsbDriver.h"
#include "records/FwInfo.h"
#include "records/ProductTable.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>

#include <cstdlib>

namespace {

// Turns the command line into an OptionRequest and then acts on it. Reading has no side effects:
// readOptionArguments() reports what was asked or what was wrong, and
// readOptionsBeforeWindowSystem() does the same after dropping the toolkit's options.
// answerInformationRequest() ends the process for whatever is not Run, so parseOptionArguments()
// reaches the process-wide flags only for a normal start. The usage and version texts are built
// here as well, the latter from the embedded image and the embedded tool's banner.
const QString programName = QStringLiteral("lumetra-upgrade");

// Reads just the leading fwInfoBlockSize bytes of the image. A failure yields a phrase instead of
// a revision, so the version text can still be shown with a damaged image.
QString embeddedFirmwareText()
{
    QFile image(QStringLiteral(":resources/firmware.bin"));
    if (!image.open(QIODevice::ReadOnly))
        return QStringLiteral("not readable");
    const FW_Info info = parseFwInfo(image.read(fwInfoBlockSize));
    if (!info.valid)
        return QStringLiteral("no identification block");
    // A type without a short name leaves out the name and its space: revision 1.2 gives "revision
    // 1.2", not " revision 1.2".
    const QString product = productShortName(info.product.type);
    return (product.isEmpty() ? QString() : product + QLatin1Char(' ')) + QStringLiteral("revision ")
        + info.rev;
}

// "dfu-util 0.9" is the first line of the tool's banner, captured when the program was built.
QString embeddedToolVersion()
{
    // "dfu-util 0.9" becomes "0.9"; a first line without that prefix is returned whole.
    const QString firstLine = expectedVersionBanner().section(QLatin1Char('\n'), 0, 0).trimmed();
    const QString prefix = QStringLiteral("dfu-util ");
    return firstLine.startsWith(prefix) ? firstLine.mid(prefix.size()) : firstLine;
}

} // namespace

OptionRequest readOptionArguments(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption useSimulator({ QStringLiteral("s"), QStringLiteral("use-simulator") },
        QStringLiteral("Use simulated device interaction."));
    // Both simulator switches may be given together: they are recorded separately here, and
    // parseOptionArguments() settles which one wins.
    const QCommandLineOption noUseSimulator({ QStringLiteral("S"), QStringLiteral("no-use-simulator") },
        QStringLiteral("Disable use of simulated device interaction."));
    const QCommandLineOption useLogWindowOption({ QStringLiteral("l"), QStringLiteral("use-log-window") },
        QStringLiteral("Write the log messages to standard error in the log window's form."));
    // From here on the options carry no description, because the help shown is usageText() and not
    // the parser's own. A new option must therefore be added there by hand.
    const QCommandLineOption help(QStringList { QStringLiteral("h"), QStringLiteral("help") });
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption installUsbDriver(QStringLiteral("install-usb-driver"));
    const QCommandLineOption uninstallUsbDriver(QStringLiteral("uninstall-usb-driver"));
    parser.addOption(useSimulator);
    parser.addOption(noUseSimulator);
    parser.addOption(useLogWindowOption);
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(installUsbDriver);
    parser.addOption(uninstallUsbDriver);

    OptionRequest request;
    // parse() only reports an error, whereas QCommandLineParser::process() would print it and end
    // the process itself. An unknown option wins over help: "--help --bogus" is Invalid.
    if (!parser.parse(arguments)) {
        request.action = OptionRequest::Action::Invalid;
        request.error = parser.errorText();
        return request;
    }
    // Help is tested before version and before the stray-word checks, so "--help --version" and
    // "--help word" both give Help.
    if (parser.isSet(help)) {
        request.action = OptionRequest::Action::Help;
        return request;
    }
    if (parser.isSet(version)) {
        request.action = OptionRequest::Action::Version;
        return request;
    }
    if (parser.isSet(installUsbDriver) && parser.isSet(uninstallUsbDriver)) {
        request.action = OptionRequest::Action::Invalid;
        request.error = QStringLiteral("--install-usb-driver and --uninstall-usb-driver exclude each other.");
        return request;
    }
    // The driver request returns before the simulator and log switches are read, so "-s
    // --install-usb-driver" leaves useSimulator false.
    if (parser.isSet(installUsbDriver) || parser.isSet(uninstallUsbDriver)) {
        request.action = parser.isSet(installUsbDriver) ? OptionRequest::Action::InstallUsbDriver
                                                        : OptionRequest::Action::UninstallUsbDriver;
        // A stray word overrides the action just set, so that a mistyped line never changes the
        // driver.
        if (!parser.positionalArguments().isEmpty()) {
            request.action = OptionRequest::Action::Invalid;
            request.error
                = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
        }
        return request;
    }
    if (!parser.positionalArguments().isEmpty()) {
        request.action = OptionRequest::Action::Invalid;
        request.error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
        return request;
    }
    request.useSimulator = parser.isSet(useSimulator);
    request.noUseSimulator = parser.isSet(noUseSimulator);
    request.useLogWindow = parser.isSet(useLogWindowOption);
    return request;
}

OptionRequest readOptionsBeforeWindowSystem(const QStringList& arguments)
{
    // Unfiltered, the parser would take "-style" for the compacted switches s, t, y, l and e, and
    // reject the line at t.
    return readOptionArguments(withoutToolkitOptions(arguments));
}

QString usageText()
{
    // %1 is the single placeholder; another percent sign followed by a digit would be taken for
    // one too. The exit statuses listed here must stay in step with the constants in Options.h.
    return QStringLiteral(
        "Usage: %1 [options]\n"
        "Installs the firmware that it carries on a Lumetra M4 connected in its boot-loader mode.\n"
        "\n"
        "Options:\n"
        "  -s, --use-simulator     Use simulated device interaction.\n"
        "  -S, --no-use-simulator  Disable use of simulated device interaction.\n"
        "  -l, --use-log-window    Write the log messages to standard error as\n"
        "                          \"Info: ... ((null):0, (null))\" lines; without it\n"
        "                          they go there in the toolkit's usual form. The log\n"
        "                          window (Ctrl+L) keeps every message either way.\n"
        "  -h, --help              Show this help and exit.\n"
        "      --version           Show the program's version, the embedded firmware's revision\n"
        "                          and the embedded dfu-util's version, and exit.\n"
        "      --install-usb-driver\n"
        "                          Windows, as an administrator: bind Windows' own WinUSB driver\n"
        "                          to the device's boot-loader (now, or when it is plugged in).\n"
        "      --uninstall-usb-driver\n"
        "                          Windows, as an administrator: remove what --install-usb-driver\n"
        "                          added.\n"
        "\n"
        "Keys in the window:\n"
        "  Return, Enter, Space    Press the install button while it is enabled.\n"
        "  Q, Escape               Stop the device polling (waits for a running upgrade).\n"
        "  R                       Start the device polling again after Q or Escape.\n"
        "  A                       Switch the install button on or off by hand (service use).\n"
        "  Ctrl+L                  Show or hide the log window.\n"
        "\n"
        "Exit status:\n"
        "  0      the window was closed, or the help or the version was shown\n"
        "  1      the program could not start: no display, no working directory,\n"
        "         or another copy is running; or the USB driver was not installed\n"
        "         or removed\n"
        "  2      an option or argument was not understood, or the USB driver\n"
        "         options on a system that needs no driver\n"
        "  128+n  ended by signal n (SIGINT, SIGTERM, SIGHUP, SIGQUIT)\n"
        "\n"
        "See the manual page lumetra-upgrade(1) for more.\n")
        .arg(programName);
}

QString versionText()
{
    // The four values go into one arg() call, which replaces all markers in a single pass. With
    // chained calls, a "%4" inside the image's revision text would be taken for a marker.
    return QStringLiteral("%1 %2\nEmbedded firmware: %3\nEmbedded dfu-util: %4\n")
        .arg(
            programName, QString::fromLatin1(LUMETRA_VERSION), embeddedFirmwareText(), embeddedToolVersion());
}

namespace {

// Another program waits for this run (the installer, the window's elevated request): the answer goes to
// its pipe or console, never into a message box.
[[noreturn]] void answerUsbDriverRequest(OptionRequest::Action action)
{
    const bool install = action == OptionRequest::Action::InstallUsbDriver;
    const QString option
        = install ? QStringLiteral("--install-usb-driver") : QStringLiteral("--uninstall-usb-driver");
    const UsbDriverResult result
        = install ? installUsbDriver(usbDriverFolder()) : uninstallUsbDriver(usbDriverFolder());
    // Done and NotNeeded end the process inside the switch. Declined and Failed leave it to share
    // the message below, where the reason tells them apart, and exit with 1.
    switch (result.outcome) {
    case UsbDriverOutcome::Done:
        showCommandLineAnswer(result.reason + QLatin1Char('\n'), AnswerChannel::Output, AnswerBox::Never);
        std::exit(optionsAnsweredExitCode);
    case UsbDriverOutcome::NotNeeded:
        showCommandLineAnswer(
            QStringLiteral("%1: %2 is not needed on this system\n").arg(programName, option),
            AnswerChannel::Error);
        std::exit(optionErrorExitCode);
    case UsbDriverOutcome::Declined:
    case UsbDriverOutcome::Failed:
        break;
    }
    showCommandLineAnswer(
        QStringLiteral("%1: the USB driver was not %2: %3\n")
            .arg(programName, install ? QStringLiteral("installed") : QStringLiteral("removed"),
                result.reason),
        AnswerChannel::Error, AnswerBox::Never);
    std::exit(usbDriverFailedExitCode);
}

} // namespace

void answerInformationRequest(const OptionRequest& request)
{
    // Cases need no break because std::exit() does not return. It destroys static objects but not
    // the callers' locals, so nothing that must be cleaned up by a destructor may be held on the
    // stack at this point.
    switch (request.action) {
    case OptionRequest::Action::Run:
        return;
    case OptionRequest::Action::Help:
        showCommandLineAnswer(usageText(), AnswerChannel::Output);
        std::exit(optionsAnsweredExitCode);
    case OptionRequest::Action::Version:
        showCommandLineAnswer(versionText(), AnswerChannel::Output);
        std::exit(optionsAnsweredExitCode);
    case OptionRequest::Action::Invalid:
        // The usage is appended after arg() has run, so its text is not searched for markers
        // again.
        showCommandLineAnswer(
            QStringLiteral("%1: %2\n\n").arg(programName, request.error) + usageText(), AnswerChannel::Error);
        std::exit(optionErrorExitCode);
    case OptionRequest::Action::InstallUsbDriver:
    case OptionRequest::Action::UninstallUsbDriver:
        answerUsbDriverRequest(request.action);
    }
}

void parseOptions(const QCoreApplication& application)
{
    // No withoutToolkitOptions() here: the application object has already taken the toolkit's
    // options out of its list.
    parseOptionArguments(application.arguments());
}

void parseOptionArguments(const QStringList& arguments)
{
    const OptionRequest request = readOptionArguments(arguments);
    // Must come before the flags are touched: past this call the action is Run, and the switches
    // in the request are meaningful.
    answerInformationRequest(request);

    // Logged before the assignments, so it shows the value that held without any switch.
    qDebug().nospace() << "Initial value of 'simulator::use'=" << simulator::use
                       << ", isSet('-s')=" << request.useSimulator
                       << ", isSet('-S')=" << request.noUseSimulator;
    // With neither switch, simulator::use keeps its value. With both, as in "-sS", it becomes true
    // and then false, so -S wins whatever their order on the line.
    if (request.useSimulator)
        simulator::use = true;
    if (request.noUseSimulator)
        simulator::use = false;
    // The switch can only turn the flag on; leaving it out does not reset a flag set earlier.
    if (request.useLogWindow)
        useLogWindow = true;
}
