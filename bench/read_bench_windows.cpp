// A READ of the Windows build under wine, end to end: the window on COM7,
// which bench/run-windows maps to the simulated slave paced at 19200 baud
// 8N1, against the limit the line sets (the later of the designed pause and
// the line time of request and answer). No target: it measures wine's serial
// path as much as the window. bench/run-windows prints the Linux figure
// beside it.

#include "bench/BenchSupport.h"
#include "bench/TimedRead.h"
#include "protocol/ModbusFrames.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int repetitions = 100;
constexpr int warmUpReads = 5;
constexpr int settleMs = 5;
constexpr double designedPauseMs = 10.0;
constexpr int port = 7;

void benchAgainstPacedSimulator() {
    const std::string topic = "read under wine, simulator paced at 19200 baud 8N1";
    QTemporaryDir dir;
    WindowOnPort window(dir, port, 0);
    for (int i = 0; i < warmUpReads; ++i) { // the first read opens the port
        window.timedRead();
        QTest::qWait(settleMs);
    }
    std::vector<double> reads, handlers;
    for (int i = 0; i < repetitions; ++i) {
        const WindowOnPort::Timing read = window.timedRead();
        reads.push_back(read.filled);
        handlers.push_back(read.handled);
        QTest::qWait(settleMs);
    }
    // Request, the frame silence the answer waits out, answer.
    const double lineTime = lineTimeMs(requestLength + readAnswerLength, pacedBaud) +
                            frameSilenceMicros(pacedBaud, bitsPerCharacter) / 1000.0;
    const double limit = std::max(designedPauseMs, lineTime);
    const double read = median(reads);
    const std::string of = "median of " + std::to_string(repetitions);
    printFigure(topic, "limit, the later of the 10 ms pause and the line time", limit, "ms");
    printFigure(topic, "READ click to table filled", read, "ms", of);
    printFigure(topic, "of it, the click until its handler returned", median(handlers), "ms", of);
    printFigure(topic, "READ over the limit", read - limit, "ms");
    printFigure(topic, "READ / limit", read / limit, "x");
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    try {
        benchAgainstPacedSimulator();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "read_bench_windows: %s\n", e.what());
        return 1;
    }
    return 0;
}
