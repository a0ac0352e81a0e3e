// A READ end to end: the click on READ to the table filled (the echo field
// shows the whole answer), the window shown offscreen on a pseudo-terminal.
//
// Against a libmodbus slave, side by side with a bare write/read round trip of
// the same request and answer on a second pair against a second such slave:
// what the window and the serial component add on top of the designed pause.
//
// Against the simulated slave paced at 19200 baud 8N1, against the limit the
// line sets: the later of the designed pause and the line time of request and
// answer. A second paced simulator answers bare round trips, so the
// simulator's own lateness can be told apart from the window's.
//
// Against the board's firmware on the emulated board, which runs at the line's
// own speed, the same way; and the firmware's turnaround, from the last bit of
// a request to the first bit of its answer, as the board counts it in
// emulated cycles.
//
// Each of the three holds the window's share against the line time of the
// exchange at 19200 baud.

#include "bench/BareLine.h"
#include "bench/BenchSupport.h"
#include "bench/TimedRead.h"
#include "protocol/ModbusFrames.h"
#include "serial/TApdComPort.h"
#include "tests/fixtures/FormInFolder.h"
#include "tests/fixtures/LibmodbusSlave.h"
#include "tests/fixtures/PtyPair.h"
#include "tests/fixtures/QtLinkedSlave.h"
#include "tests/fixtures/WorkedRead.h"
#include "ui/Unit4.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int repetitions = 200;
constexpr int warmUpReads = 5;
constexpr int settleMs = 5; // the window idles between reads, as between an operator's clicks
constexpr double designedPauseMs = 10.0; // the pause after sending a request
constexpr int windowPort = 3;
constexpr int bareSimulatorPort = 4;
// The window's share of a READ, what it adds over a bare round trip of the
// same request and answer in the same run, as a fraction of the line time of
// that exchange at 19200 baud 8N1, the board's line: what a READ takes on the
// line whatever the program, and the same on every machine and under any
// load, where the bare round trip of an unpaced slave swings several times
// over with the machine's load.
constexpr double targetShareOfLineTime = 0.033;
// The firmware's answer may start 3.5 characters after the request (the
// silence that ends a frame) and half a millisecond of work later.
constexpr double targetTurnaroundMs =
    frameSilenceMicros(pacedBaud, bitsPerCharacter) / 1000.0 + 0.5;
constexpr double boardClockHz = 16e6;

std::vector<std::uint8_t> readRequest(int address) {
    TxBuffer txbuf{};
    buildReadRequest(txbuf, workedUnit, address);
    const auto bytes = requestBytes(txbuf);
    return {bytes.begin(), bytes.end()};
}

std::string formatted(const char* format, double value) {
    char text[96];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

struct SideBySide {
    std::vector<double> window;
    std::vector<double> handler; // the click until its handler returned
    std::vector<double> bare;
};

SideBySide measureSideBySide(WindowOnPort& window, const BareLine& bare,
                             int address = workedAddress) {
    const auto request = readRequest(address);
    for (int i = 0; i < warmUpReads; ++i) { // the first read opens the port
        window.timedRead();
        bare.roundTrip(request, readAnswerLength);
        QTest::qWait(settleMs);
    }
    SideBySide times;
    for (int i = 0; i < repetitions; ++i) {
        const WindowOnPort::Timing read = window.timedRead();
        times.window.push_back(read.filled);
        times.handler.push_back(read.handled);
        QTest::qWait(settleMs);
        times.bare.push_back(bare.roundTrip(request, readAnswerLength));
    }
    return times;
}

// Request, the frame silence the answer waits out, answer, at 19200 baud 8N1.
double exchangeLineTimeMs() {
    return lineTimeMs(requestLength + readAnswerLength, pacedBaud) +
           frameSilenceMicros(pacedBaud, bitsPerCharacter) / 1000.0;
}

void printShareOfLineTime(const std::string& topic, double share) {
    printFigure(topic, "the window's share / the line time at 19200 baud",
                share / exchangeLineTimeMs(), "x",
                formatted("target at most %g x: ", targetShareOfLineTime) +
                    verdict(share <= targetShareOfLineTime * exchangeLineTimeMs()));
}

void benchAgainstLibmodbus() {
    const std::string topic = "read, libmodbus slave";
    QTemporaryDir dir;
    PtyPair windowPair;
    windowPair.linkAs(dir.filePath("ports").toStdString(), windowPort);
    LibmodbusSlave windowSlave(windowPair.farEnd(), workedUnit, workedAddress, workedRegisters);
    PtyPair barePair;
    LibmodbusSlave bareSlave(barePair.farEnd(), workedUnit, workedAddress, workedRegisters);

    WindowOnPort window(dir, windowPort, workedAddress);
    BareLine bare(barePair.devicePath());
    const SideBySide times = measureSideBySide(window, bare);

    const double read = median(times.window);
    const double bareTrip = median(times.bare);
    const double added = read - designedPauseMs - bareTrip;
    const std::string of = "median of " + std::to_string(repetitions);
    printFigure(topic, "READ click to table filled", read, "ms", of);
    printFigure(topic, "READ minus the designed 10 ms pause", read - designedPauseMs, "ms");
    printFigure(topic, "of it, the click until its handler returned", median(times.handler), "ms",
                of);
    printFigure(topic, "bare write/read round trip, " + readTripBytes, bareTrip, "ms", of);
    printFigure(topic, "added by the window and component (the window's share)", added, "ms");
    printShareOfLineTime(topic, added);
}

// A slave program as a child process linked at port n of dir's port folder,
// its output in dir/name.out; stopped on destruction.
struct SlaveOnPort : QtLinkedSlave {
    SlaveOnPort(const QString& program, const QStringList& arguments, const QTemporaryDir& dir,
                int n, const std::string& name)
        : QtLinkedSlave(program, arguments,
                        QString::fromStdString(portLinkIn(dir.path().toStdString(), n).string()),
                        dir.path(), name) {}
};

// The READ against the limit the line sets, and the bare round trip against a
// second slave of the same kind.
void printAgainstTheLine(const std::string& topic, const SideBySide& times, const char* slave) {
    const double lineTime = exchangeLineTimeMs();
    const double limit = std::max(designedPauseMs, lineTime);
    const double read = median(times.window);
    const std::string of = "median of " + std::to_string(repetitions);
    printFigure(topic,
                "line time of " + readTripBytes + " at 10 bits a character, the silence between",
                lineTime, "ms");
    printFigure(topic, "limit, the later of the 10 ms pause and the line time", limit, "ms");
    printFigure(topic, "READ click to table filled", read, "ms", of);
    printFigure(topic, "of it, the click until its handler returned", median(times.handler), "ms",
                of);
    printFigure(topic, "READ over the limit", read - limit, "ms");
    printFigure(topic, "READ / limit", read / limit, "x");
    printFigure(topic, std::string("bare round trip against a second ") + slave, median(times.bare),
                "ms", of);
    printFigure(topic,
                std::string("bare round trip over the limit (the ") + slave + "'s own lateness)",
                median(times.bare) - limit, "ms");
    printFigure(topic, "READ over the bare round trip (the window's share)",
                read - median(times.bare), "ms");
    printShareOfLineTime(topic, read - median(times.bare));
}

void benchAgainstPacedSimulator(const QString& program) {
    QTemporaryDir dir;
    const QStringList arguments{"--pace",
                                "--baud",
                                QString::number(pacedBaud),
                                "--id",
                                QString::number(workedUnit),
                                "--base",
                                QString::number(workedAddress)};
    SlaveOnPort windowSimulator(program, arguments, dir, windowPort, "window-simulator");
    SlaveOnPort bareSimulator(program, arguments, dir, bareSimulatorPort, "bare-simulator");

    WindowOnPort window(dir, windowPort, workedAddress);
    BareLine bare(bareSimulator.device());
    printAgainstTheLine("read, simulator paced at 19200 baud 8N1", measureSideBySide(window, bare),
                        "paced simulator");
}

// The turnarounds the board printed, in emulated cycles.
std::vector<double> turnaroundCycles(const QString& output) {
    QFile file(output);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the emulated board printed nothing");
    std::vector<double> cycles;
    for (const QByteArray& line : file.readAll().split('\n')) {
        unsigned long long count = 0;
        const int at = line.indexOf("turnaround ");
        if (at >= 0 && std::sscanf(line.constData() + at, "turnaround %llu", &count) == 1)
            cycles.push_back(static_cast<double>(count));
    }
    return cycles;
}

// The board's firmware is built for unit 1 at address 0, 19200 baud 8N1; each
// board runs its own.
void benchAgainstEmulatedBoard(const QString& program, const QString& board) {
    const std::string topic = "read, emulated " + board.toStdString() + " at 19200 baud 8N1";
    constexpr int boardAddress = 0;
    QTemporaryDir dir;
    // Its auto-reset off: the figures are the answers', not the board's start.
    SlaveOnPort windowBoard(program, {"--board", board, "--no-reset"}, dir, windowPort,
                            "window-board");
    SlaveOnPort bareBoard(program, {"--board", board, "--timing", "--no-reset"}, dir,
                          bareSimulatorPort, "bare-board");

    WindowOnPort window(dir, windowPort, boardAddress);
    BareLine bare(bareBoard.device());
    printAgainstTheLine(topic, measureSideBySide(window, bare, boardAddress), "emulated board");

    const std::vector<double> cycles =
        turnaroundCycles(QString::fromStdString(bareBoard.out.string()));
    const double turnaround = median(cycles);
    const double turnaroundMs = turnaround * 1000.0 / boardClockHz;
    const std::string of = "median of " + std::to_string(cycles.size());
    printFigure(topic, "firmware turnaround, last bit of request to first bit of answer",
                turnaround, "cycles", of);
    printFigure(
        topic, "firmware turnaround", turnaroundMs, "ms",
        formatted("target at most 3.5 characters + 0.5 ms = %.3f ms: ", targetTurnaroundMs) +
            verdict(turnaroundMs <= targetTurnaroundMs));
    printFigure(topic, "firmware turnaround, the longest",
                *std::max_element(cycles.begin(), cycles.end()) * 1000.0 / boardClockHz, "ms");
}

} // namespace

int main(int argc, char** argv) {
    useOffscreenPlatformWithoutDisplay();
    QApplication application(argc, argv);
    try {
        benchAgainstLibmodbus();
#ifdef SIM_EXECUTABLE
        benchAgainstPacedSimulator(QStringLiteral(SIM_EXECUTABLE));
#else
        std::printf(
            "read, simulator paced at 19200 baud 8N1: skipped, no simulator in this build\n");
#endif
#ifdef BOARD_EXECUTABLE
        for (const char* board : {"uno", "mega2560"})
            benchAgainstEmulatedBoard(QStringLiteral(BOARD_EXECUTABLE), board);
#else
        std::printf("read, emulated board at 19200 baud 8N1: skipped, no emulated board or "
                    "firmware in this build\n");
#endif
    } catch (const std::exception& e) {
        std::fprintf(stderr, "read_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
