// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded (LD_PRELOAD) into the program and into the bare window program alike, so that both are
// measured by the same code and neither needs a hook of its own. It writes time stamps (CLOCK_MONOTONIC,
// nanoseconds) and the peak resident memory to the file named by LUMETRA_BENCH_REPORT:
//   shown   <ns> <VmHWM kB>  the first top-level window has been exposed and painted
//   worker  <ns> <VmHWM kB>  the log message "Starting sm_A" (the device worker starts polling)
//   found   <ns> <VmHWM kB>  the first "SM_A: /sig_readingInfo" debug line: a listing has found a device
//   clicked <ns> <VmHWM kB>  the install button was enabled and has been clicked
//   done    <ns> <VmHWM kB>  a progress bar showing "Done." has been painted
//   failed  <ns> <VmHWM kB>  the install button was enabled again after the click (read-back differed)
// and in upgrade mode, for the progress figure:
//   tool    <ns> <phase * 1000 + percent>  the program read a piece of dfu-util's output whose last
//                progress frame says this (phase 1 erase, 2 download, 3 upload)
//   bar     <ns> <text * 1000 + value>      a progress bar was painted with a new value or text (text
//                1 "Upgrading firmware", 2 "Checking firmware…", 3 "Done.", 0 any other)
// LUMETRA_BENCH_HOOK selects what happens then: "shown" ends the process right after the window is
// shown; "upgrade" clicks the install button once and ends the process when "Done." is painted.
// The process ends with _exit: nothing after the measured moment is timed.

#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QFile>
#include <QPointer>
#include <QProgressBar>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

enum class Mode { Report, ExitWhenShown, Upgrade };

Mode s_mode = Mode::Report;
const char* s_reportPath = nullptr;
QtMessageHandler s_previousHandler = nullptr;

long long monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

long peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

void report(const char* event)
{
    const long long ns = monotonicNs();
    char line[128];
    const int length = std::snprintf(line, sizeof line, "%s %lld %ld\n", event, ns, peakResidentKb());
    const int fd = ::open(s_reportPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = ::write(fd, line, static_cast<size_t>(length));
    ::close(fd);
}

void reportValue(const char* event, long value)
{
    char line[128];
    const int length = std::snprintf(line, sizeof line, "%s %lld %ld\n", event, monotonicNs(), value);
    const int fd = ::open(s_reportPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = ::write(fd, line, static_cast<size_t>(length));
    ::close(fd);
}

// The last progress frame of dfu-util ("\r<phase>\t[====   ]  42%   1234 bytes") in a piece of output;
// 0 when there is none.
long lastProgressFrame(const char* bytes, size_t size)
{
    for (size_t at = size; at-- > 0;) {
        if (bytes[at] != '\r')
            continue;
        const char* frame = bytes + at + 1;
        const size_t rest = size - at - 1;
        long phase = 0;
        if (rest > 5 && std::strncmp(frame, "Erase", 5) == 0)
            phase = 1;
        else if (rest > 8 && std::strncmp(frame, "Download", 8) == 0)
            phase = 2;
        else if (rest > 6 && std::strncmp(frame, "Upload", 6) == 0)
            phase = 3;
        const void* percentSign = std::memchr(frame, '%', rest);
        if (phase == 0 || !percentSign)
            continue;
        const char* digits = static_cast<const char*>(percentSign);
        while (digits > frame && digits[-1] >= '0' && digits[-1] <= '9')
            --digits;
        return phase * 1000 + std::strtol(digits, nullptr, 10);
    }
    return 0;
}

void finish(int status)
{
    ::_exit(status);
}

std::atomic<bool> s_found { false };

// The handler the program has installed (through the interposed qInstallMessageHandler below); null: Qt's
// own. Atomic: the worker thread logs while the main thread may install.
std::atomic<QtMessageHandler> s_programHandler { nullptr };
std::atomic<bool> s_handlerInstalled { false };

using InstallHandler = QtMessageHandler (*)(QtMessageHandler);

InstallHandler realInstallHandler()
{
    static const auto install = reinterpret_cast<InstallHandler>(
        dlsym(RTLD_NEXT, "_Z22qInstallMessageHandlerPFv9QtMsgTypeRK18QMessageLogContextRK7QStringE"));
    return install;
}

// Called from both threads; the worker thread writes the device-found line.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message == QLatin1String("Starting sm_A"))
        report("worker");
    else if (message.contains(QLatin1String("SM_A: /sig_readingInfo")) && !s_found.exchange(true))
        report("found");
    const QtMessageHandler program = s_programHandler.load();
    (program ? program : s_previousHandler)(type, context, message);
}

class Watcher : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Expose:
            if (!m_shown && watched->isWindowType()) {
                const auto* window = static_cast<QWindow*>(watched);
                if (window->isTopLevel() && window->isExposed()) {
                    m_shown = true;
                    // Queued: runs once the expose (and with it the first paint) has been handled.
                    QMetaObject::invokeMethod(
                        this,
                        [] {
                            report("shown");
                            if (s_mode == Mode::ExitWhenShown)
                                finish(0);
                        },
                        Qt::QueuedConnection);
                }
            }
            break;
        case QEvent::EnabledChange:
            if (s_mode == Mode::Upgrade)
                buttonEnabledChanged(qobject_cast<QAbstractButton*>(watched));
            break;
        case QEvent::Paint:
            if (s_mode == Mode::Upgrade && !m_done) {
                const auto* bar = qobject_cast<QProgressBar*>(watched);
                if (bar) {
                    const QString text = bar->text();
                    const long shown = (text == QLatin1String("Upgrading firmware")                  ? 1000
                                               : text.startsWith(QLatin1String("Checking firmware")) ? 2000
                                               : text.startsWith(QLatin1String("Done."))             ? 3000
                                                                                                     : 0)
                        + bar->value();
                    if (shown != m_lastBar) {
                        m_lastBar = shown;
                        reportValue("bar", shown);
                    }
                }
                if (bar && bar->text().startsWith(QLatin1String("Done."))) {
                    m_done = true;
                    QMetaObject::invokeMethod(
                        this,
                        [] {
                            report("done");
                            finish(0);
                        },
                        Qt::QueuedConnection);
                }
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    void buttonEnabledChanged(QAbstractButton* button)
    {
        if (!button || !button->isEnabled() || !button->isVisible())
            return;
        if (m_clicked) {
            report("failed");
            finish(3);
        }
        m_clicked = true;
        const QPointer<QAbstractButton> target(button);
        QMetaObject::invokeMethod(
            this,
            [target] {
                if (!target)
                    return;
                target->click();
                report("clicked");
            },
            Qt::QueuedConnection);
    }

    long m_lastBar = -1;
    bool m_shown = false;
    bool m_clicked = false;
    bool m_done = false;
};

void installWatcher()
{
    // The tools that the program starts must run without this library. Removed only here, in the Qt
    // program, so that launchers in between (nice, env, valgrind) pass it on.
    ::unsetenv("LD_PRELOAD");
    QCoreApplication* application = QCoreApplication::instance();
    auto* watcher = new Watcher(application);
    application->installEventFilter(watcher);
    // What the program has installed so far goes on receiving every message; Qt's own handler is
    // the one that the null handler stands for.
    s_programHandler = realInstallHandler()(nullptr);
    s_previousHandler = realInstallHandler()(messageHandler);
    s_handlerInstalled = true;
}

} // namespace

// The program installs and removes message handlers of its own (around the application object's
// construction, for the log window): each of them is kept behind the hook's handler instead of
// replacing it, so that the hook sees every message whatever the program does.
__attribute__((visibility("default"))) QtMessageHandler qInstallMessageHandler(QtMessageHandler handler)
{
    if (!s_handlerInstalled)
        return realInstallHandler()(handler);
    const QtMessageHandler previous = s_programHandler.exchange(handler);
    return previous ? previous : s_previousHandler;
}

// Every read of the process passes here: the pieces of dfu-util's output that the program reads are
// where the tool's own percentage is taken, at the moment the program has it.
extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    using Read = ssize_t (*)(int, void*, size_t);
    static const Read realRead = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    const ssize_t got = realRead(fd, buffer, count);
    if (got > 0 && s_mode == Mode::Upgrade && s_reportPath) {
        const long frame = lastProgressFrame(static_cast<const char*>(buffer), static_cast<size_t>(got));
        if (frame)
            reportValue("tool", frame);
    }
    return got;
}

namespace {

// Runs when the library is loaded, before main.
[[gnu::constructor]] void setUp()
{
    // Plain C strings: this runs before the library's own static objects are guaranteed to exist.
    const char* reportPath = std::getenv("LUMETRA_BENCH_REPORT");
    if (!reportPath)
        return;
    s_reportPath = ::strdup(reportPath);
    const char* mode = std::getenv("LUMETRA_BENCH_HOOK");
    if (mode && std::strcmp(mode, "shown") == 0)
        s_mode = Mode::ExitWhenShown;
    else if (mode && std::strcmp(mode, "upgrade") == 0)
        s_mode = Mode::Upgrade;
    qAddPreRoutine(installWatcher);
}

} // namespace
