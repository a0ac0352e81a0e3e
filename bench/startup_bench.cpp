// Start-up: from process start to the window first painted, and resident
// memory then, for the program's window (with a temporary settings file and an
// empty port folder) against a bare Qt window of the same size. Each start is
// a child process of its own; the two kinds alternate, and the medians are
// compared. The children report through StartupProbe.h; this executable is
// also the window's child when given --window.

#include "bench/BenchSupport.h"
#include "bench/StartupProbe.h"
#include "ui/Unit4.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <QFileInfo>
#include <QProcess>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn is given this process's environment for each child.
extern char** environ;
#endif

namespace {

// Each kind starts 30 times, so there are 90 timed child starts plus one warm-up start per kind.
constexpr int runsEach = 30;
// These are limits on the window/bare ratios: time to first paint at most 1.3x, resident memory at
// most 1.2x.
constexpr double targetTimeRatio = 1.3;
constexpr double targetMemoryRatio = 1.2;

// The targets are for Linux. Under wine the figures measure wine as much as
// the program, so there they have none.
std::string targetNote([[maybe_unused]] double ratio, [[maybe_unused]] double target) {
#ifdef _WIN32
    return "no target on Windows";
#else
    char text[64];
    std::snprintf(text, sizeof text, "target at most %.1fx: ", target);
    return text + verdict(ratio <= target);
#endif
}

// This is the child mode, and its paths come from runBench: argv[2] is the settings file and
// argv[3] the ports folder. The marks it sets are printed when the window is first painted, and
// startOnce parses that report.
int runWindow(int argc, char** argv, StartupProbe& probe) {
    QApplication application(argc, argv);
    probe.mark("application");
    startFontSystem(probe);
    TForm4 form(
        TForm4::Environment{QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3])});
    probe.mark("window");
    probe.reportWhenFirstPainted(form);
    form.show();
    return application.exec();
}

// One child's report, in milliseconds from its spawning, and kilobytes.
struct StartupRun {
    // The keys are the mark names the child printed, and the values are milliseconds after
    // spawned.
    std::map<std::string, double> at; // main, application, [fonts,] window, painted
    double rssKb = 0;
};

#ifdef _WIN32

// stderr is thrown away and stdout is returned. A start that takes over 30 s, a run that takes
// over 60 s, a crash or a nonzero exit code each throw.
std::string runChild(const std::vector<std::string>& args, BenchClock::time_point& spawned) {
    QProcess child;
    child.setStandardErrorFile(QProcess::nullDevice());
    QStringList arguments;
    for (std::size_t i = 1; i < args.size(); ++i)
        arguments << QString::fromStdString(args[i]);
    spawned = BenchClock::now();
    child.start(QString::fromStdString(args[0]), arguments);
    if (!child.waitForStarted(30000))
        throw std::runtime_error("cannot start " + args[0]);
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0)
        throw std::runtime_error(args[0] + " failed (status " + std::to_string(child.exitCode()) +
                                 ")");
    return child.readAllStandardOutput().toStdString();
}

std::string ownPath() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return QString::fromWCharArray(path, int(length)).toStdString();
}

// Built beside this executable.
std::string bareWindowPath() {
    // This expects the bare-window program to sit in the same folder as this executable.
    return QFileInfo(QString::fromStdString(ownPath()))
        .dir()
        .filePath("startup_bare_window.exe")
        .toStdString();
}

#else

// The child's stdout goes to the pipe's write end, and its stderr to /dev/null. The child also
// closes its copy of the read end, so that only the parent holds that end.
std::string runChild(const std::vector<std::string>& args, BenchClock::time_point& spawned) {
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // These pointers point into args, which outlives the spawn. The const_cast exists only because
    // posix_spawn takes char* arguments.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The timestamp is taken immediately before posix_spawn, so every mark the child reports is
    // measured from here.
    spawned = BenchClock::now();
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end, or read would never see end-of-file once the child
    // exits.
    close(out[1]);
    if (failed) {
        close(out[0]);
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(failed));
    }
    std::string output;
    char buffer[512];
    // The loop reads until read returns 0 (end-of-file), retries on EINTR and stops on any other
    // error.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            output.append(buffer, std::size_t(n));
        else if (errno != EINTR)
            break;
    close(out[0]);
    int status = 0;
    // The parent waits only after the pipe is drained, so a child with more output than the pipe
    // holds cannot block while the parent waits for it.
    waitpid(pid, &status, 0);
    // Being killed by a signal or exiting with a nonzero code both throw, and the message carries
    // the raw wait status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " failed (status " + std::to_string(status) + ")");
    return output;
}

std::string ownPath() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

std::string bareWindowPath() {
    return STARTUP_BARE_WINDOW;
}

#endif

// The report must begin with "shown", followed by name=value words. The value of rss is kilobytes
// and is taken as is. Every other value is nanoseconds on the clock whose epoch spawned uses; for
// example, spawned at 1,000,000,000 and painted=1,150,000,000 give 150.0 ms.
StartupRun startOnce(const std::vector<std::string>& args) {
    BenchClock::time_point spawned;
    std::istringstream report(runChild(args, spawned));
    std::string word;
    report >> word;
    if (word != "shown")
        throw std::runtime_error(args[0] + " reported nothing");
    const long long spawnedNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(spawned.time_since_epoch()).count();
    StartupRun run;
    while (report >> word) {
        const auto eq = word.find('=');
        const std::string name = word.substr(0, eq);
        // A word without '=' has eq equal to npos, and npos + 1 wraps to 0, so stoll parses the
        // whole word and throws on a non-number; the message is printed in main.
        const long long value = std::stoll(word.substr(eq + 1));
        if (name == "rss")
            run.rssKb = double(value);
        else
            run.at[name] = double(value - spawnedNs) / 1e6;
    }
    return run;
}

struct Medians {
    std::map<std::string, double> at;
    double rssKb;
};

// Each mark's median comes only from the runs that reported it. Resident memory is taken from
// every run.
Medians mediansOf(const std::vector<StartupRun>& runs) {
    Medians m;
    std::vector<double> rss;
    std::map<std::string, std::vector<double>> at;
    for (const StartupRun& run : runs) {
        rss.push_back(run.rssKb);
        for (const auto& [name, ms] : run.at)
            at[name].push_back(ms);
    }
    for (const auto& [name, values] : at)
        m.at[name] = median(values);
    m.rssKb = median(rss);
    return m;
}

// Each phase is the difference between two consecutive marks; for example, application 80, fonts
// 95 and window 120 give 15 ms for fonts and 25 ms for the window. Without a fonts mark, the
// window is measured from application.
void printPhases(const std::string& topic, const Medians& m) {
    printFigure(topic, "process start to main", m.at.at("main"), "ms");
    // map::at throws std::out_of_range when a child did not report a mark this phase needs.
    printFigure(topic, "QApplication constructed", m.at.at("application") - m.at.at("main"), "ms");
    const bool withFonts = m.at.contains("fonts");
    if (withFonts)
        printFigure(topic, "font system started", m.at.at("fonts") - m.at.at("application"), "ms");
    const double built = m.at.at(withFonts ? "fonts" : "application");
    printFigure(topic, "window constructed", m.at.at("window") - built, "ms");
    printFigure(topic, "show to first paint done", m.at.at("painted") - m.at.at("window"), "ms");
}

int runBench(const std::string& self) {
    useOffscreenPlatformWithoutDisplay();
    QTemporaryDir dir;
    // The window child gets an empty ports folder and a settings file with the fixed contents
    // written below.
    if (!dir.isValid() || !QDir().mkpath(dir.filePath("ports")))
        throw std::runtime_error("no temporary folder");
    QFile ini(dir.filePath("modbus-master.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the settings file");
    ini.write("[Com]\nPortNo=3\n[Modbus]\nHEX=1\nADRDEC=9101\n");
    ini.close();

    const std::vector<std::string> window{self, "--window",
                                          dir.filePath("modbus-master.ini").toStdString(),
                                          dir.filePath("ports").toStdString()};
    const std::vector<std::string> bare{bareWindowPath()};
    const std::vector<std::string> labelled{bareWindowPath(), "--label"};
    // One discarded start of each kind warms the page cache before any start is timed.
    for (const auto* warmUp : {&window, &bare, &labelled}) // the page cache, for all alike
        startOnce(*warmUp);
    std::vector<StartupRun> windowRuns, bareRuns, labelledRuns;
    // The order turns each round, so that no kind always follows the same one.
    const std::pair<const std::vector<std::string>*, std::vector<StartupRun>*> kinds[] = {
        {&window, &windowRuns}, {&bare, &bareRuns}, {&labelled, &labelledRuns}};
    // Round i starts with kind i % 3: round 0 runs window, bare, labelled; round 1 runs bare,
    // labelled, window; round 2 runs labelled, window, bare.
    for (int i = 0; i < runsEach; ++i)
        for (int k = 0; k < 3; ++k) {
            const auto& [args, runs] = kinds[(i + k) % 3];
            runs->push_back(startOnce(*args));
        }
    const Medians w = mediansOf(windowRuns);
    const Medians b = mediansOf(bareRuns);
    const Medians l = mediansOf(labelledRuns);

    const std::string topic = "start-up";
    const std::string of = "median of " + std::to_string(runsEach) + " alternating runs";
    // Both ratios divide the window's median by the bare window's median; the time ratio uses the
    // painted mark.
    const double timeRatio = w.at.at("painted") / b.at.at("painted");
    const double memoryRatio = w.rssKb / b.rssKb;
    std::printf("%s: platform: %s\n", topic.c_str(), platformShown().c_str());
    printFigure(topic, "window, process start to first painted", w.at.at("painted"), "ms", of);
    printFigure(topic, "bare Qt window 404x472, process start to first painted", b.at.at("painted"),
                "ms", of);
    printFigure(topic, "time ratio", timeRatio, "x", targetNote(timeRatio, targetTimeRatio));
    // Resident memory is reported in kilobytes, and dividing by 1024 gives MiB.
    printFigure(topic, "window, resident memory when shown", w.rssKb / 1024, "MiB", of);
    printFigure(topic, "bare Qt window, resident memory when shown", b.rssKb / 1024, "MiB", of);
    printFigure(topic, "memory ratio", memoryRatio, "x",
                targetNote(memoryRatio, targetMemoryRatio));
    printPhases(topic + ", window", w);
    printPhases(topic + ", bare Qt window", b);
    // For reference: what a first line of text in the window's fonts costs.
    const std::string reference = topic + ", bare Qt window with one label in the window's fonts";
    printFigure(reference, "process start to first painted", l.at.at("painted"), "ms", of);
    printFigure(reference, "resident memory when shown", l.rssKb / 1024, "MiB");
    // The comparisons against the labelled window are printed without a target.
    printFigure(topic, "window against the labelled bare window, time ratio",
                w.at.at("painted") / l.at.at("painted"), "x");
    printFigure(topic, "window against the labelled bare window, memory ratio", w.rssKb / l.rssKb,
                "x");
    printPhases(reference, l);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    StartupProbe probe;
    probe.mark("main");
    // Only exactly four arguments with --window as the first select the child mode; anything else
    // runs the benchmark. The "main" mark is set before this test, so a child records it as early
    // as possible.
    if (argc == 4 && std::string(argv[1]) == "--window")
        return runWindow(argc, argv, probe);
    try {
        return runBench(ownPath());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "startup_bench: %s\n", e.what());
        return 1;
    }
}
