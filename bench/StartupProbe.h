#pragma once
// What a start-up child process reports to the benchmark that started it:
// the moments it reached, on the steady clock that all processes share, and
// its resident memory once its window has been painted for the first time.
// One line on standard output, then the child quits:
//   shown main=<ns> application=<ns> [fonts=<ns>] window=<ns> painted=<ns> rss=<kB>
// A window with text starts the font system on its own before building the
// window ("fonts"), so that the construction is measured without that
// one-time start, which comes with the first text wherever it is.

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first
#include <psapi.h>
#endif

class StartupProbe : public QObject {
public:
    void mark(const char* name) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        marks += std::string(" ") + name + "=" +
                 std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    }

    // The report goes out once the first paint pass of window has finished
    // (a zero timer runs after the whole pass, children and flush included).
    void reportWhenFirstPainted(QWidget& window) { window.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] { report(); });
        }
        return false;
    }

private:
    void report() {
        mark("painted");
        std::printf("shown%s rss=%ld\n", marks.c_str(), residentKilobytes());
        std::fflush(stdout);
        QApplication::quit();
    }

    static long residentKilobytes() {
#ifdef _WIN32
        PROCESS_MEMORY_COUNTERS counters{};
        if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
            return -1;
        return static_cast<long>(counters.WorkingSetSize / 1024);
#else
        QFile status("/proc/self/status");
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLong();
        return -1;
#endif
    }

    std::string marks;
    bool painted = false;
};

inline void startFontSystem(StartupProbe& probe) {
    QFontDatabase::families(); // reads the font configuration and lists the fonts
    probe.mark("fonts");
}
