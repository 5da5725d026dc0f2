// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the program and its bare yardsticks side by side, alternating their order from run to run, and
// prints one line per figure: the ratio of the medians, with the medians beside it. See bench/README.md
// for what each figure measures and how.
//
//   lumetra-bench figures [options]      the measurements (bench/run.sh passes the paths)
//   lumetra-bench poll PAUSE_MS -- TOOL ARGS...
//                                        the bare polling loop: TOOL at once, then TOOL after every pause
//   lumetra-bench cpu WARMUP_S SECONDS -- COMMAND ARGS...
//                                        CPU per second of COMMAND and its children (for profiling by
//                                        hand; COMMAND gets the caller's environment)

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The worker's pauses as start-up configures them: after a listing without device, and per cycle while
// a device is present.
constexpr int idlePauseMs = 500;
constexpr int connectedPauseMs = 1000;
// How long the emulated boot-loader stays away after the download's leave request; shorter than the
// idle pause, so both sides find it again at their first listing after the pause.
constexpr int reappearMs = 250;
// When the emulated device is plugged in after the program's worker has started.
constexpr int plugInDelayMs = 1500;
// The plug-in figure plugs the device in at these offsets into the poll cycle, in turn.
constexpr int plugInPhasesMs[] = { 0, 170, 340 };
const char* const deviceSerial = "327636500001";

// ---------------------------------------------------------------------------------------------------
// Time, processes, files

long long monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void sleepMs(long long ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A measurement that cannot go on: the figure being measured is reported as not measured, with this
// reason, and the next figure is measured all the same.
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& message)
{
    throw Failure(message);
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        fail("cannot write " + path.string());
}

// An environment: the driver's own, with some variables replaced or removed.
class Environment
{
public:
    Environment()
    {
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            const auto equals = text.find('=');
            if (equals != std::string::npos)
                m_vars[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    void set(const std::string& name, const std::string& value) { m_vars[name] = value; }
    void unset(const std::string& name) { m_vars.erase(name); }

    std::vector<std::string> entries() const
    {
        std::vector<std::string> result;
        for (const auto& [name, value] : m_vars)
            result.push_back(name + "=" + value);
        return result;
    }

private:
    std::map<std::string, std::string> m_vars;
};

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Starts argv with env; standard output and error go to logPath (appended), or are captured through
// pipes when outFd/errFd are given.
pid_t spawn(std::vector<std::string> argv, const Environment& env, const fs::path& logPath,
    int* outFd = nullptr, int* errFd = nullptr)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int outPipe[2] = { -1, -1 };
    int errPipe[2] = { -1, -1 };
    if (outFd && errFd) {
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
            fail("pipe failed");
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> envTexts = env.entries();
    const std::vector<char*> argvPointers = pointers(argv);
    const std::vector<char*> envPointers = pointers(envTexts);
    pid_t pid = -1;
    const int error
        = posix_spawn(&pid, argvPointers[0], &actions, nullptr, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (outFd && errFd) {
        close(outPipe[1]);
        close(errPipe[1]);
        *outFd = outPipe[0];
        *errFd = errPipe[0];
    }
    if (error != 0)
        fail("cannot start " + argv[0] + ": " + std::strerror(error));
    return pid;
}

// Waits for pid; kills it after timeoutMs. Returns the exit status (or -1 after a kill or a signal).
int waitFor(pid_t pid, long long timeoutMs)
{
    const long long deadline = monotonicNs() + timeoutMs * 1000000LL;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0)
            return -1;
        if (monotonicNs() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        sleepMs(2);
    }
}

// Runs a tool the way the program's runner does: both output channels read to the end, then reaped.
// output, when given, receives the standard output.
int runCaptured(const std::vector<std::string>& argv, const Environment& env, std::string* output = nullptr)
{
    int outFd = -1;
    int errFd = -1;
    const pid_t pid = spawn(argv, env, {}, &outFd, &errFd);
    pollfd fds[2] = { { outFd, POLLIN, 0 }, { errFd, POLLIN, 0 } };
    int openChannels = 2;
    char buffer[4096];
    while (openChannels > 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (pollfd& fd : fds) {
            if (fd.fd >= 0 && (fd.revents & (POLLIN | POLLHUP))) {
                const ssize_t got = read(fd.fd, buffer, sizeof buffer);
                if (got <= 0) {
                    close(fd.fd);
                    fd.fd = -1;
                    --openChannels;
                } else if (output && &fd == &fds[0]) {
                    output->append(buffer, static_cast<size_t>(got));
                }
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// /proc/<pid>/stat fields 14-17 (utime, stime, cutime, cstime) and 4 (ppid), in clock ticks.
struct StatTimes
{
    bool valid = false;
    long ppid = 0;
    long long own = 0; // utime + stime of all threads
    long long children = 0; // cutime + cstime: children already reaped
};

StatTimes readStat(pid_t pid)
{
    StatTimes result;
    const std::string text = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name may hold spaces; the fields after it are plain numbers.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return result;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> f;
    std::string field;
    while (fields >> field)
        f.push_back(field);
    if (f.size() < 15)
        return result;
    // f[0] is field 3 (state).
    result.ppid = std::stol(f[1]);
    result.own = std::stoll(f[11]) + std::stoll(f[12]);
    result.children = std::stoll(f[13]) + std::stoll(f[14]);
    result.valid = true;
    return result;
}

// CPU time (ns) that the live threads of pid have run, from the scheduler's own account
// (/proc/<pid>/task/*/schedstat); -1 when there is none. The clock-tick figures of /proc/<pid>/stat
// resolve 10 ms, a whole second's worth of a process that only wakes twice a second.
long long threadsRunNs(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return -1;
    long long total = 0;
    bool any = false;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::istringstream fields(readFile(tasks + "/" + entry->d_name + "/schedstat"));
        long long runNs = 0;
        if (fields >> runNs) {
            total += runNs;
            any = true;
        }
    }
    closedir(dir);
    return any ? total : -1;
}

// CPU time (ms) used so far by pid, its reaped children and its children still running. Repeated
// until no child was reaped while the running ones were read, so that none is counted twice or missed.
// The process's own time comes from the scheduler's account where the kernel keeps one (exact to the
// nanosecond, for its threads still running), its children's from the clock ticks.
double treeCpuMs(pid_t pid)
{
    static const double msPerTick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    for (int attempt = 0; attempt < 50; ++attempt) {
        const StatTimes before = readStat(pid);
        if (!before.valid)
            return -1;
        const long long ownNs = threadsRunNs(pid);
        long long running = 0;
        if (DIR* proc = opendir("/proc")) {
            while (const dirent* entry = readdir(proc)) {
                const char* name = entry->d_name;
                if (name[0] < '1' || name[0] > '9')
                    continue;
                const StatTimes child = readStat(static_cast<pid_t>(std::atol(name)));
                if (child.valid && child.ppid == pid)
                    running += child.own + child.children;
            }
            closedir(proc);
        }
        const StatTimes after = readStat(pid);
        if (after.valid && after.children == before.children) {
            const double ownMs
                = ownNs >= 0 ? static_cast<double>(ownNs) / 1e6 : static_cast<double>(before.own) * msPerTick;
            return ownMs + static_cast<double>(before.children + running) * msPerTick;
        }
    }
    fail("cannot sample the CPU time of process " + std::to_string(pid));
}

long peakResidentKb(pid_t pid)
{
    std::istringstream lines(readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// ---------------------------------------------------------------------------------------------------
// The set-up of one run

struct Options
{
    std::string program; // lumetra-upgrade
    std::string bareWindow; // bare_window
    std::string hook; // libbench_hook.so
    std::string self; // this driver, for the bare polling loop
    std::string dfuUtil; // the tool the program embeds
    std::string emulatorDir; // folder holding the emulator's libusb-1.0.so.0; empty: none
    std::string firmware; // the image the program embeds
    std::string oldFirmware; // an image with an older revision, for the emulated device
    std::string work; // scratch folder
    std::string logBench; // log_window_bench; empty: the log-window figure is skipped
    int logLines = 100000;
    std::vector<std::string> figures { "startup", "idle", "plugin", "upgrade", "memory", "logwindow" };
    int startupRuns = 15;
    int idleRuns = 3;
    int idleSeconds = 20;
    int idleWarmupSeconds = 3;
    int upgradeRuns = 3;
    int pluginRuns = 5;
    int memoryRuns = 5;
    int memoryHoldSeconds = 3;
};

// A fresh scratch folder for one run: temporary directory of the program, runtime folder, emulator
// state and the hook's report.
struct Run
{
    fs::path dir;
    fs::path state;
    fs::path sysfsDevices;
    pid_t process = -1; // killed when the run ends while it still runs (a failed measurement)
    fs::path report;
    fs::path log;
    Environment env;

    Run(const Options& options, const std::string& name)
    {
        static int counter = 0;
        dir = fs::path(options.work) / (name + "-" + std::to_string(++counter));
        fs::remove_all(dir);
        fs::create_directories(dir / "tmp");
        fs::create_directories(dir / "xdg");
        fs::permissions(dir / "xdg", fs::perms::owner_all);
        state = dir / "usb";
        fs::create_directories(state);
        // The program's bus watcher reads this tree instead of /sys: the emulated boot-loader appears
        // in it when it is plugged in (the bare side ignores it).
        sysfsDevices = dir / "sysfs" / "bus" / "usb" / "devices";
        fs::create_directories(sysfsDevices);
        env.set("LUMETRA_SYSFS_ROOT", (dir / "sysfs").string());
        report = dir / "report.txt";
        log = dir / "output.log";
        env.set("QT_QPA_PLATFORM", "offscreen");
        env.set("TMPDIR", (dir / "tmp").string());
        env.set("XDG_RUNTIME_DIR", (dir / "xdg").string());
        env.unset("LD_PRELOAD");
        // The upgrade figure starts its clock at one of the worker's debug lines.
        env.unset("QT_LOGGING_RULES");
        if (!options.emulatorDir.empty()) {
            env.set("LD_LIBRARY_PATH", options.emulatorDir);
            env.set("LUMETRA_EMU_STATE", state.string());
        }
    }
    ~Run()
    {
        if (process > 0) {
            kill(process, SIGKILL);
            waitpid(process, nullptr, 0);
        }
        // Tools of a killed program end up here (the driver is their subreaper).
        while (waitpid(-1, nullptr, WNOHANG) > 0) { }
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    void useHook(const Options& options, const char* mode)
    {
        env.set("LD_PRELOAD", options.hook);
        env.set("LUMETRA_BENCH_HOOK", mode);
        env.set("LUMETRA_BENCH_REPORT", report.string());
    }

    // Time stamp (ns) of a hook event, 0 when it did not happen.
    long long event(const std::string& name, long* peakKb = nullptr) const
    {
        std::istringstream lines(readFile(report));
        std::string event;
        long long ns = 0;
        long kb = 0;
        while (lines >> event >> ns >> kb) {
            if (event == name) {
                if (peakKb)
                    *peakKb = kb;
                return ns;
            }
        }
        return 0;
    }

    // Every record of a hook event, in order: (time stamp, value).
    std::vector<std::pair<long long, long>> records(const std::string& name) const
    {
        std::istringstream lines(readFile(report));
        std::vector<std::pair<long long, long>> found;
        std::string event;
        long long ns = 0;
        long value = 0;
        while (lines >> event >> ns >> value) {
            if (event == name)
                found.emplace_back(ns, value);
        }
        return found;
    }

    // Plugs in one emulated Lumetra M4 with the older firmware: identity record at the start of the OTP
    // area. The folder is filled elsewhere and moved into the state directory in one step, so that a
    // listing running at that moment sees the device complete or not at all.
    void attachOldDevice(const Options& options) const
    {
        const fs::path staging = dir / "staging";
        fs::create_directories(staging);
        writeFile(staging / "serial", std::string(deviceSerial) + "\n");
        std::string otp(528, '\xFF');
        const unsigned char record[16]
            = { 0x11, 0x47, 0x23, 0x01, 0x24, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0 };
        otp.replace(0, sizeof record, reinterpret_cast<const char*>(record), sizeof record);
        writeFile(staging / "otp.bin", otp);
        writeFile(staging / "flash.bin", readFile(options.oldFirmware));
        writeFile(staging / "reappear_ms", std::to_string(reappearMs) + "\n");
        fs::rename(staging, state / "dev1");
        // And on the bus, as the kernel shows it.
        const fs::path entry = dir / "sysfs" / "staging";
        fs::create_directories(entry);
        writeFile(entry / "idVendor", "0483\n");
        writeFile(entry / "idProduct", "df11\n");
        fs::rename(entry, sysfsDevices / "1-1");
    }

    bool deviceHolds(const std::string& image) const
    {
        const std::string flash = readFile(state / "dev1" / "flash.bin");
        return flash.size() >= image.size() && flash.compare(0, image.size(), image) == 0;
    }

    void showLogOnFailure(const std::string& what) const
    {
        std::fprintf(
            stderr, "lumetra-bench: %s; output of the run:\n%s\n", what.c_str(), readFile(log).c_str());
    }
};

// Waits until the hook has reported the event; false after timeoutMs.
bool waitForEvent(const Run& run, const char* name, long long timeoutMs)
{
    const long long deadline = monotonicNs() + timeoutMs * 1000000LL;
    while (run.event(name) == 0) {
        if (monotonicNs() > deadline)
            return false;
        sleepMs(5);
    }
    return true;
}

// Alternates the order of the two sides from run to run, so that a drift in the machine's load does
// not favour one side.
void sideBySide(int runs, const std::function<void()>& program, const std::function<void()>& bare)
{
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
            program();
            bare();
        } else {
            bare();
            program();
        }
    }
}

// The ratio of the medians, each median with the spread of its runs.
void printFigure(const char* name, const std::vector<double>& program, const std::vector<double>& bare,
    double target, const char* unit, const std::string& extra)
{
    const double programMedian = median(program);
    const double bareMedian = median(bare);
    const double ratio = bareMedian > 0 ? programMedian / bareMedian : 0;
    auto range = [](const std::vector<double>& values) {
        char text[64];
        std::snprintf(text, sizeof text, "%.1f-%.1f", *std::min_element(values.begin(), values.end()),
            *std::max_element(values.begin(), values.end()));
        return std::string(text);
    };
    std::printf(
        "%s %.2f (program median %.1f %s [%s], bare median %.1f %s [%s], n=%zu%s) target <= %.2f: %s\n", name,
        ratio, programMedian, unit, range(program).c_str(), bareMedian, unit, range(bare).c_str(),
        program.size(), extra.c_str(), target, ratio <= target ? "met" : "MISSED");
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------------------
// Figures

// 1. From the process start to the first top-level window exposed and painted.
void startupFigure(const Options& options)
{
    std::vector<double> programMs;
    std::vector<double> bareMs;
    auto measure = [&options](const std::string& binary, std::vector<std::string> arguments, const char* name,
                       std::vector<double>& into) {
        Run run(options, name);
        run.useHook(options, "shown");
        arguments.insert(arguments.begin(), binary);
        const long long start = monotonicNs();
        const pid_t pid = spawn(arguments, run.env, run.log);
        const int status = waitFor(pid, 60000);
        const long long shown = run.event("shown");
        if (status != 0 || shown == 0) {
            run.showLogOnFailure(std::string(name) + " did not show its window");
            fail(std::string(name) + " did not show its window (exit status " + std::to_string(status) + ")");
        }
        into.push_back(static_cast<double>(shown - start) / 1e6);
    };
    sideBySide(
        options.startupRuns, [&] { measure(options.program, {}, "startup-program", programMs); },
        [&] { measure(options.bareWindow, {}, "startup-bare", bareMs); });
    printFigure("startup_to_window_ratio", programMs, bareMs, 1.3, "ms", "");
}

// CPU per second of wall time over the measuring window, after the warm-up.
double cpuRate(const Options& options, pid_t pid, const Run& run, const char* name)
{
    sleepMs(options.idleWarmupSeconds * 1000LL);
    const long long t1 = monotonicNs();
    const double c1 = treeCpuMs(pid);
    sleepMs(options.idleSeconds * 1000LL);
    const long long t2 = monotonicNs();
    const double c2 = treeCpuMs(pid);
    if (c1 < 0 || c2 < 0) {
        run.showLogOnFailure(std::string(name) + " ended early");
        fail(std::string(name) + " ended before its CPU time was read");
    }
    return (c2 - c1) / (static_cast<double>(t2 - t1) / 1e9);
}

// 2. Idle polling (real-device mode, no device attached) against the same tool run by a plain loop
// with the same pause.
void idleFigure(const Options& options)
{
    std::vector<double> programRate;
    std::vector<double> bareRate;
    sideBySide(
        options.idleRuns,
        [&] {
            Run run(options, "idle-program");
            const pid_t pid = spawn({ options.program }, run.env, run.log);
            run.process = pid;
            programRate.push_back(cpuRate(options, pid, run, "the program"));
            kill(pid, SIGTERM);
            waitFor(pid, 30000);
        },
        [&] {
            Run run(options, "idle-bare");
            const pid_t pid = spawn({ options.self, "poll", std::to_string(idlePauseMs), "--",
                                        options.dfuUtil, "-d", "0483", "-l" },
                run.env, run.log);
            run.process = pid;
            bareRate.push_back(cpuRate(options, pid, run, "the bare loop"));
            kill(pid, SIGTERM);
            waitFor(pid, 30000);
        });
    printFigure("idle_cpu_ratio", programRate, bareRate, 0.1, "ms/s",
        ", " + std::to_string(options.idleSeconds) + " s each");
}

// Today's way of finding a device: the tool's listing at once and then after every idle pause, until
// one shows the boot-loader. Returns the time stamp of the end of that listing, 0 when none did before
// giveUpNs.
long long pollUntilFound(const Options& options, const Environment& env, long long giveUpNs)
{
    for (bool first = true;; first = false) {
        if (!first)
            sleepMs(idlePauseMs);
        std::string output;
        runCaptured({ options.dfuUtil, "-d", "0483", "-l" }, env, &output);
        if (output.find("Found DFU: [0483:df11]") != std::string::npos)
            return monotonicNs();
        if (monotonicNs() > giveUpNs)
            return 0;
    }
}

// 3. From plugging the device in to the program's listing that finds it ("SM_A: /sig_readingInfo"),
// against a plain loop that lists after every idle pause, as the program did before it watched the bus.
// The device is plugged in at a few offsets into the cycle, in turn.
void pluginFigure(const Options& options)
{
    if (options.emulatorDir.empty()) {
        std::printf("plugin_to_found_ratio skipped (the boot-loader emulator is not built)\n");
        std::fflush(stdout);
        return;
    }
    std::vector<double> programMs;
    std::vector<double> bareMs;
    int programRuns = 0;
    int bareRuns = 0;
    auto phase
        = [](int run) { return plugInPhasesMs[run % (sizeof plugInPhasesMs / sizeof plugInPhasesMs[0])]; };
    sideBySide(
        options.pluginRuns,
        [&] {
            Run run(options, "plugin-program");
            run.useHook(options, "report");
            run.process = spawn({ options.program }, run.env, run.log);
            if (!waitForEvent(run, "worker", 60000))
                fail("the program's worker never started (no \"Starting sm_A\" line)");
            sleepMs(plugInDelayMs + phase(programRuns++));
            const long long plugged = monotonicNs();
            run.attachOldDevice(options);
            if (!waitForEvent(run, "found", 30000)) {
                run.showLogOnFailure("the program did not find the device");
                fail("the program never found the device (no \"SM_A: /sig_readingInfo\" line)");
            }
            programMs.push_back(static_cast<double>(run.event("found") - plugged) / 1e6);
        },
        [&] {
            Run run(options, "plugin-bare");
            const long long started = monotonicNs();
            long long plugged = 0;
            const int offset = phase(bareRuns++);
            std::thread plugger([&] {
                sleepMs(plugInDelayMs + offset);
                plugged = monotonicNs();
                run.attachOldDevice(options);
            });
            const long long found = pollUntilFound(options, run.env, started + 30000000000LL);
            plugger.join();
            if (found == 0)
                fail("the bare polling loop never listed the device");
            bareMs.push_back(static_cast<double>(found - plugged) / 1e6);
        });
    printFigure("plugin_to_found_ratio", programMs, bareMs, 1.0, "ms", "");
}

// The commands of one upgrade as the worker makes them, from the listing that finds the device:
// identification (OTP block, first flash page), pause, listing, download with leave, idle pause,
// listing, identification, pause, read-back and comparison. Returns the milliseconds from the end of the
// first listing to the end of the comparison, or -1 when the read-back differs from the image.
double bareUpgrade(const Options& options, const Run& run, const std::string& image)
{
    const std::string tool = options.dfuUtil;
    const fs::path files = run.dir / "tmp";
    const std::string otp = (files / "uploaded_OTP.bin").string();
    const std::string info = (files / "uploaded_FW_info.bin").string();
    const std::string upload = (files / "uploaded_FW.bin").string();
    auto list = [&] { runCaptured({ tool, "-d", "0483", "-l" }, run.env); };
    auto identify = [&] {
        fs::remove(otp);
        runCaptured({ tool, "-d", "0483", "-a", "2", "-s", "0x1FFF7800:512", "-U", otp }, run.env);
        fs::remove(info);
        runCaptured({ tool, "-d", "0483", "-a", "0", "-s", "0x08000000:2048", "-U", info }, run.env);
    };

    list();
    const long long start = monotonicNs();
    identify();
    sleepMs(connectedPauseMs);
    // The worker lists once more before it downloads, to be sure the judged device is still the one.
    list();
    runCaptured({ tool, "-d", "0483", "-a", "0", "-s", "0x08000000:leave", "-D", options.firmware }, run.env);
    sleepMs(idlePauseMs);
    list();
    identify();
    sleepMs(connectedPauseMs);
    fs::remove(upload);
    runCaptured(
        { tool, "-d", "0483", "-a", "0", "-s", "0x08000000:" + std::to_string(image.size()), "-U", upload },
        run.env);
    const bool matches = readFile(upload) == image;
    const long long end = monotonicNs();
    return matches ? static_cast<double>(end - start) / 1e6 : -1;
}

// The bar against the tool's own percentage at a few points of one upgrade: the first piece of the
// tool's output that the program read at or past each point, and what the bar painted in the 50 ms
// after it (the emulated device moves on every 2 ms, far faster than a real one, so the bar is given the
// time of a few frames to show the figure). The bar is expected at the tool's figure: a download's erase
// fills the first half, its write the second; the read-back fills the bar again, and "Done." shows it
// full.
struct ProgressPoint
{
    const char* name;
    int phase; // 1 erase, 2 download, 3 upload (as the hook writes them)
    int percent;
    int text; // the bar's text the point belongs to (1 "Upgrading firmware", 2 "Checking firmware…")
};
const ProgressPoint progressPoints[] = {
    { "erase 50", 1, 50, 1 },
    { "write 25", 2, 25, 1 },
    { "write 50", 2, 50, 1 },
    { "write 75", 2, 75, 1 },
    { "write 100", 2, 100, 1 },
    { "read 50", 3, 50, 2 },
    { "read 100", 3, 100, 2 },
};
constexpr size_t progressPointCount = sizeof progressPoints / sizeof progressPoints[0];

struct ProgressSample
{
    int expected = -1;
    int shown = -1; // first painted value at or past the figure; -1: none painted with that text
    double delayMs = -1; // until the bar showed at least the figure; -1: it did not within the window
    int ahead = 0; // how far the bar's first paint after the point was ahead of the tool's figure then
};

// The bar's expected value for a tool record: a download's erase fills the first half, its write the
// second; a read-back fills the bar.
int expectedBar(long record)
{
    const int phase = static_cast<int>(record / 1000);
    const int percent = static_cast<int>(record % 1000);
    return phase == 1 ? percent / 2 : phase == 2 ? 50 + percent / 2 : percent;
}

constexpr long long progressWindowNs = 50 * 1000000LL;

std::vector<ProgressSample> progressSamples(const Run& run)
{
    const auto tool = run.records("tool");
    const auto bar = run.records("bar");
    std::vector<ProgressSample> samples;
    for (const ProgressPoint& point : progressPoints) {
        ProgressSample sample;
        // The identification's uploads print progress too: only the tool's lines after the bar started
        // with the point's text count.
        const auto started = std::find_if(bar.begin(), bar.end(),
            [&point](const auto& paint) { return paint.second / 1000 == point.text; });
        const long long since = started == bar.end() ? 0 : started->first;
        const auto reached = std::find_if(tool.begin(), tool.end(), [&point, since](const auto& record) {
            return record.first >= since && record.second / 1000 == point.phase
                && record.second % 1000 >= point.percent;
        });
        if (reached != tool.end()) {
            sample.expected = expectedBar(reached->second);
            bool first = true;
            for (const auto& paint : bar) {
                const long text = paint.second / 1000;
                const bool sameRun = text == point.text || (point.text == 2 && text == 3);
                if (paint.first < reached->first || !sameRun)
                    continue;
                if (paint.first - reached->first > progressWindowNs)
                    break;
                // A bar that runs ahead of the tool tells no more truth than one that lags: the first
                // paint is held against the tool's latest figure of the same operation at that moment.
                if (first) {
                    first = false;
                    int latest = sample.expected;
                    for (const auto& record : tool) {
                        if (record.first > paint.first)
                            break;
                        if (record.first >= reached->first
                            && (record.second / 1000 == 3) == (point.phase == 3))
                            latest = expectedBar(record.second);
                    }
                    sample.ahead = std::max(0, static_cast<int>(paint.second % 1000) - latest);
                }
                // The first value that reaches the figure, or the highest one short of it.
                sample.shown = std::max(sample.shown, static_cast<int>(paint.second % 1000));
                if (sample.shown >= sample.expected) {
                    sample.delayMs = static_cast<double>(paint.first - reached->first) / 1e6;
                    break;
                }
            }
        }
        samples.push_back(sample);
    }
    return samples;
}

void printProgressAccuracy(const std::vector<std::vector<ProgressSample>>& runs)
{
    if (runs.empty())
        return;
    int worst = 0;
    std::vector<double> delays;
    std::string points;
    for (size_t i = 0; i < progressPointCount; ++i) {
        std::vector<double> expected;
        std::vector<double> shown;
        for (const auto& samples : runs) {
            const ProgressSample& sample = samples.at(i);
            if (sample.expected < 0)
                continue;
            expected.push_back(sample.expected);
            // A bar not painted under the point's text is as wrong as it can be.
            const int painted = sample.shown < 0 ? 0 : sample.shown;
            shown.push_back(painted);
            worst = std::max(worst, std::max(sample.ahead, sample.expected - painted));
            if (sample.delayMs >= 0)
                delays.push_back(sample.delayMs);
        }
        char text[96];
        if (expected.empty())
            std::snprintf(
                text, sizeof text, "%s%s: not reported", points.empty() ? "" : ", ", progressPoints[i].name);
        else
            std::snprintf(text, sizeof text, "%s%s: tool %.0f bar %.0f", points.empty() ? "" : ", ",
                progressPoints[i].name, median(expected), median(shown));
        points += text;
    }
    std::printf("progress_accuracy %d points off at most (the bar within 50 ms of the tool's line against "
                "the tool's own figure, medians: %s; caught up %.1f ms after the line, median; n=%zu) target "
                "<= 5 points: %s\n",
        worst, points.c_str(), median(delays), runs.size(), worst <= 5 ? "met" : "MISSED");
    std::fflush(stdout);
}

// 3. One upgrade of an emulated device with older firmware, plugged in while the program polls idly:
// from the listing that finds it to "Done." painted, against the bare command sequence with the same
// pauses.
void upgradeFigure(const Options& options)
{
    if (options.emulatorDir.empty()) {
        std::printf("upgrade_time_ratio skipped (the boot-loader emulator is not built)\n");
        std::fflush(stdout);
        return;
    }
    const std::string image = readFile(options.firmware);
    std::vector<double> programMs;
    std::vector<double> bareMs;
    long programPeakKb = 0;
    std::vector<std::vector<ProgressSample>> progress;
    sideBySide(
        options.upgradeRuns,
        [&] {
            Run run(options, "upgrade-program");
            run.useHook(options, "upgrade");
            const pid_t pid = spawn({ options.program }, run.env, run.log);
            run.process = pid;
            // Plugged in once start-up is over and the worker polls.
            if (!waitForEvent(run, "worker", 60000))
                fail("the program's worker never started (no \"Starting sm_A\" line)");
            sleepMs(plugInDelayMs);
            run.attachOldDevice(options);
            const int status = waitFor(pid, 120000);
            run.process = -1;
            long peakKb = 0;
            const long long found = run.event("found");
            const long long done = run.event("done", &peakKb);
            std::string problem;
            if (found == 0)
                problem = "the program never found the device (no \"SM_A: /sig_readingInfo\" line)";
            else if (done == 0)
                problem = "the program's upgrade did not end in \"Done.\" (exit status "
                    + std::to_string(status) + ")";
            else if (status != 0)
                problem = "the program ended with status " + std::to_string(status);
            else if (!run.deviceHolds(image))
                problem = "the device does not hold the image after \"Done.\"";
            if (!problem.empty()) {
                run.showLogOnFailure(problem);
                fail(problem);
            }
            programPeakKb = std::max(programPeakKb, peakKb);
            programMs.push_back(static_cast<double>(done - found) / 1e6);
            progress.push_back(progressSamples(run));
        },
        [&] {
            Run run(options, "upgrade-bare");
            run.attachOldDevice(options);
            const double ms = bareUpgrade(options, run, image);
            if (ms < 0 || !run.deviceHolds(image))
                fail("the bare upgrade sequence did not write the image");
            bareMs.push_back(ms);
        });
    printFigure("upgrade_time_ratio", programMs, bareMs, 1.05, "ms",
        ", program peak memory " + std::to_string(programPeakKb / 1024) + " MB");
    printProgressAccuracy(progress);
}

// 4. Peak resident memory after start-up and a few seconds of (idle) running.
void memoryFigure(const Options& options)
{
    std::vector<double> programMb;
    std::vector<double> bareMb;
    auto measure = [&options](const std::string& binary, const char* name, std::vector<double>& into) {
        Run run(options, name);
        const pid_t pid = spawn({ binary }, run.env, run.log);
        run.process = pid;
        sleepMs(options.memoryHoldSeconds * 1000LL);
        const long kb = peakResidentKb(pid);
        kill(pid, SIGTERM);
        waitFor(pid, 30000);
        run.process = -1;
        if (kb <= 0) {
            run.showLogOnFailure(std::string(name) + " ended early");
            fail(std::string(name) + " ended before its memory was read");
        }
        into.push_back(static_cast<double>(kb) / 1024.0);
    };
    sideBySide(
        options.memoryRuns, [&] { measure(options.program, "memory-program", programMb); },
        [&] { measure(options.bareWindow, "memory-bare", bareMb); });
    printFigure("peak_memory_ratio", programMb, bareMb, 1.2, "MB", "");
}

// 5. The log window with a long log from the worker thread (see log_window_bench.cpp): its line, with the
// longest time the event loop was held up against the target of 100 ms.
void logWindowFigure(const Options& options)
{
    if (options.logBench.empty()) {
        std::printf("log_window skipped (no log window bench)\n");
        std::fflush(stdout);
        return;
    }
    Run run(options, "logwindow");
    const pid_t pid = spawn({ options.logBench, std::to_string(options.logLines) }, run.env, run.log);
    const int status = waitFor(pid, 600000);
    std::string line;
    std::istringstream output(readFile(run.log));
    for (std::string candidate; std::getline(output, candidate);) {
        if (candidate.rfind("log_window_lines", 0) == 0)
            line = candidate;
    }
    if (status != 0 || line.empty()) {
        run.showLogOnFailure("the log window bench failed");
        fail("the log window bench printed no figure (exit status " + std::to_string(status) + ")");
    }
    const size_t stall = line.find("longest stall ");
    const double stallMs = stall == std::string::npos ? 1e9 : std::atof(line.c_str() + stall + 14);
    std::printf("%s; target: longest stall <= 100 ms: %s\n", line.c_str(), stallMs <= 100 ? "met" : "MISSED");
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------------------
// Entry points

volatile sig_atomic_t stopPolling = 0;

void onStopSignal(int)
{
    stopPolling = 1;
}

int pollLoop(int argc, char* argv[])
{
    if (argc < 5 || std::strcmp(argv[3], "--") != 0)
        fail("usage: lumetra-bench poll PAUSE_MS -- TOOL ARGS...");
    const long long pauseMs = std::atoll(argv[2]);
    const std::vector<std::string> tool(argv + 4, argv + argc);
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigaction(SIGTERM, &action, nullptr);
    const Environment env;
    for (bool first = true; !stopPolling; first = false) {
        if (!first) {
            timespec pause { static_cast<time_t>(pauseMs / 1000),
                static_cast<long>(pauseMs % 1000) * 1000000L };
            while (nanosleep(&pause, &pause) != 0 && errno == EINTR && !stopPolling) { }
            if (stopPolling)
                break;
        }
        runCaptured(tool, env);
    }
    return 0;
}

int cpuOfCommand(int argc, char* argv[])
{
    if (argc < 6 || std::strcmp(argv[4], "--") != 0)
        fail("usage: lumetra-bench cpu WARMUP_S SECONDS -- COMMAND ARGS...");
    const long long warmupMs = std::atoll(argv[2]) * 1000;
    const long long windowMs = std::atoll(argv[3]) * 1000;
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t pid = spawn(std::vector<std::string>(argv + 5, argv + argc), Environment(), "/dev/null");
    sleepMs(warmupMs);
    const long long t1 = monotonicNs();
    const double c1 = treeCpuMs(pid);
    sleepMs(windowMs);
    const long long t2 = monotonicNs();
    const double c2 = treeCpuMs(pid);
    kill(pid, SIGTERM);
    waitFor(pid, 30000);
    while (waitpid(-1, nullptr, WNOHANG) > 0) { }
    std::printf("cpu %.2f ms/s over %.1f s\n", (c2 - c1) / (static_cast<double>(t2 - t1) / 1e9),
        static_cast<double>(t2 - t1) / 1e9);
    return 0;
}

std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, ','))
        parts.push_back(part);
    return parts;
}

int figures(int argc, char* argv[])
{
    Options options;
    options.self = fs::canonical("/proc/self/exe").string();
    std::map<std::string, std::function<void(const std::string&)>> setters = {
        { "--program", [&](const std::string& v) { options.program = v; } },
        { "--bare-window", [&](const std::string& v) { options.bareWindow = v; } },
        { "--hook", [&](const std::string& v) { options.hook = v; } },
        { "--dfu-util", [&](const std::string& v) { options.dfuUtil = v; } },
        { "--emulator-dir", [&](const std::string& v) { options.emulatorDir = v; } },
        { "--firmware", [&](const std::string& v) { options.firmware = v; } },
        { "--old-firmware", [&](const std::string& v) { options.oldFirmware = v; } },
        { "--work", [&](const std::string& v) { options.work = v; } },
        { "--figures", [&](const std::string& v) { options.figures = split(v); } },
        { "--startup-runs", [&](const std::string& v) { options.startupRuns = std::stoi(v); } },
        { "--idle-runs", [&](const std::string& v) { options.idleRuns = std::stoi(v); } },
        { "--idle-seconds", [&](const std::string& v) { options.idleSeconds = std::stoi(v); } },
        { "--upgrade-runs", [&](const std::string& v) { options.upgradeRuns = std::stoi(v); } },
        { "--plugin-runs", [&](const std::string& v) { options.pluginRuns = std::stoi(v); } },
        { "--memory-runs", [&](const std::string& v) { options.memoryRuns = std::stoi(v); } },
        { "--log-bench", [&](const std::string& v) { options.logBench = v; } },
        { "--log-lines", [&](const std::string& v) { options.logLines = std::stoi(v); } },
    };
    for (int i = 2; i < argc; i += 2) {
        const auto setter = setters.find(argv[i]);
        if (setter == setters.end() || i + 1 >= argc)
            fail(std::string("unknown or incomplete option ") + argv[i]);
        setter->second(argv[i + 1]);
    }
    if (options.program.empty() || options.bareWindow.empty() || options.hook.empty() || options.work.empty())
        fail("--program, --bare-window, --hook and --work are needed");
    fs::create_directories(options.work);
    // Tools of a killed program are reparented here, not to a process that may never reap them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    struct Figure
    {
        const char* name; // as --figures names it
        const char* line; // the name its line starts with
        void (*measure)(const Options&);
    };
    static const Figure known[] = {
        { "startup", "startup_to_window_ratio", startupFigure },
        { "idle", "idle_cpu_ratio", idleFigure },
        { "plugin", "plugin_to_found_ratio", pluginFigure },
        { "upgrade", "upgrade_time_ratio", upgradeFigure },
        { "memory", "peak_memory_ratio", memoryFigure },
        { "logwindow", "log_window_lines", logWindowFigure },
    };
    // Each figure on its own: one that cannot be measured says why on its line, and the others are
    // measured all the same.
    int failed = 0;
    for (const std::string& name : options.figures) {
        const auto figure = std::find_if(
            std::begin(known), std::end(known), [&name](const Figure& f) { return name == f.name; });
        if (figure == std::end(known)) {
            std::printf("%s not measured: no such figure\n", name.c_str());
            ++failed;
            continue;
        }
        try {
            figure->measure(options);
        } catch (const Failure& failure) {
            std::printf("%s not measured: %s\n", figure->line, failure.what());
            ++failed;
        } catch (const std::exception& error) {
            std::printf("%s not measured: %s\n", figure->line, error.what());
            ++failed;
        }
        std::fflush(stdout);
    }
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    try {
        if (argc >= 2 && std::strcmp(argv[1], "poll") == 0)
            return pollLoop(argc, argv);
        if (argc >= 2 && std::strcmp(argv[1], "cpu") == 0)
            return cpuOfCommand(argc, argv);
        if (argc >= 2 && std::strcmp(argv[1], "figures") == 0)
            return figures(argc, argv);
        fail("usage: lumetra-bench figures [options] | poll PAUSE_MS -- TOOL ARGS... | cpu WARMUP_S SECONDS "
             "-- "
             "COMMAND...");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lumetra-bench: %s\n", error.what());
        return 2;
    }
}
