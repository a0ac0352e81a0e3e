// The board's firmware on the emulated board, over a run that works it
// hardest (the longest answers and request, frames for other units, hostile
// input): what it takes of the chip (flash and static RAM from the ELF, the
// stack's deepest reach from the RAM painted at power-on), and, built with an
// RS-485 driver enable, how close that pin's edges come to the answers' bits.
// And the cycles a byte takes on its way in, over the data that costs most,
// beside the cycles the line leaves it at the top bit rate.

#include "bench/BenchSupport.h"
#include "rtu/ModbusRtu.h"
#include "tests/fixtures/BoardOnLine.h"
#include "tests/fixtures/BoardWorkout.h"
#include "tests/fixtures/Frames.h"
#include "tests/fixtures/QtLinkedSlave.h"
#include "text/TextConvert.h"

#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The budgets of the firmware's size guard (arduino/firmware/boards.cmake).
struct Budgets {
    double flash, staticRam;
};

Budgets budgetsOf(const std::string& board) {
    return board == "uno" ? Budgets{UNO_FLASH_BUDGET, UNO_RAM_BUDGET}
                          : Budgets{MEGA2560_FLASH_BUDGET, MEGA2560_RAM_BUDGET};
}

constexpr double ramWithStackBudget = 400; // static RAM and peak stack, below this

// A byte at 115200 baud 8N1, the top rate of the master's list, in cycles of
// the board's 16 MHz clock.
constexpr double topRateByteCycles = 16e6 * 10 / 115200;

// The workout on the emulated board started with arguments; its output once stopped.
std::string workoutOutput(const std::string& topic, const QStringList& arguments) {
    const std::vector<WorkoutStep> steps = boardWorkout();
    QTemporaryDir dir;
    const QString link = dir.filePath("com9");
    QtLinkedSlave process(QStringLiteral(BOARD_EXECUTABLE), arguments, link, dir.path(), "board");
    const std::vector<Bytes> answers = runWorkout(process.device(), steps);
    const std::size_t due = answersDue(steps);
    if (process.stop(SIGTERM) != 0)
        throw std::runtime_error("the emulated board did not stop cleanly");
    printFigure(topic, "answers over the run", static_cast<double>(answers.size()), "answers",
                "of " + std::to_string(due) + " due");
    return process.outputText();
}

void benchFootprint(const std::string& board, const QString& firmware) {
    const std::string topic = "footprint, " + board;
    const std::optional<MemoryLine> measured =
        memoryLineIn(workoutOutput(topic, {"--board", QString::fromStdString(board), "--firmware",
                                           firmware, "--no-reset", "--memory"}));
    if (!measured)
        throw std::runtime_error("the emulated board printed no memory line");
    const MemoryLine& m = *measured;
    const Budgets budget = budgetsOf(board);
    printFigure(topic, "flash", m.flash, "bytes",
                "budget " + std::to_string(static_cast<int>(budget.flash)) + ": " +
                    verdict(m.flash <= budget.flash));
    printFigure(topic, "flash / budget", m.flash / budget.flash, "x");
    printFigure(topic, "static RAM", m.staticRam, "bytes",
                "budget " + std::to_string(static_cast<int>(budget.staticRam)) + ": " +
                    verdict(m.staticRam <= budget.staticRam));
    printFigure(topic, "peak stack", m.peakStack, "bytes", "measured over the run");
    const double together = m.staticRam + m.peakStack;
    printFigure(topic, "static RAM and peak stack", together, "bytes",
                "budget under 400: " + verdict(together < ramWithStackBudget));
    printFigure(topic, "static RAM and peak stack / budget", together / ramWithStackBudget, "x");
    printFigure(topic, "RAM never touched", m.neverTouched, "bytes", "of " + std::to_string(m.ram));
}

// Each answer's driver-enable edges: from the rise to the first start bit,
// from the end of the last stop bit to the fall, in cycles.
void benchDriverEnable(const std::string& board, const QString& firmware, const char* pin) {
    const std::string topic = std::string("RS-485 driver enable on pin ") + pin + ", " + board;
    const std::string output =
        workoutOutput(topic, {"--board", QString::fromStdString(board), "--firmware", firmware,
                              "--no-reset", "--rs485-de", pin});
    std::vector<double> rises, falls;
    double bit = 0;
    for (const DriverEnableEdges& e : driverEnableEdgesIn(output)) {
        rises.push_back(static_cast<double>(e.riseToStart));
        falls.push_back(static_cast<double>(e.stopToFall));
        bit = static_cast<double>(e.bitCycles);
    }
    int offSends = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        offSends += line.find("driver enable: ") != std::string::npos &&
                            line.find("while it was off") != std::string::npos
                        ? 1
                        : 0;
    if (rises.empty())
        throw std::runtime_error("the emulated board timed no driver enable");
    const auto [earliestRise, latestRise] = std::minmax_element(rises.begin(), rises.end());
    const auto [earliestFall, latestFall] = std::minmax_element(falls.begin(), falls.end());
    const std::string of = "over " + std::to_string(rises.size()) + " answers";
    const auto within = [&](double low, double high) {
        return "target 0 to one bit, " + std::to_string(static_cast<int>(bit)) +
               " cycles: " + verdict(low >= 0 && high <= bit);
    };
    printFigure(topic, "rise to the first start bit, median", median(rises), "cycles", of);
    printFigure(topic, "rise to the first start bit, least and most", *earliestRise, "cycles",
                "most " + std::to_string(static_cast<long long>(*latestRise)) + "; " +
                    within(*earliestRise, *latestRise));
    printFigure(topic, "end of the last stop bit to the fall, median", median(falls), "cycles", of);
    printFigure(topic, "end of the last stop bit to the fall, least and most", *earliestFall,
                "cycles",
                "most " + std::to_string(static_cast<long long>(*latestFall)) + "; " +
                    within(*earliestFall, *latestFall));
    printFigure(topic, "most of a bit time, rise or fall", std::max(*latestRise, *latestFall) / bit,
                "x");
    printFigure(topic, "bytes sent with the driver off", offSends, "bytes", "target none");
}

// The longest multiple write, every value the same two bytes.
Bytes longestWriteOf(int value) {
    return writeMultipleFrame(1, 0, std::vector<int>(maxWriteQuantity, value));
}

// The receive path's work on each write, the writes sent one at a time a
// frame silence apart to the firmware on the chip in its own emulated time:
// thousands of them take seconds.
class ReceiveCost {
public:
    ReceiveCost(const std::string& board, const QString& firmware)
        : board_(firmware.toStdString(), board, 19200, "none") {}

    double of(const Bytes& request) {
        const std::size_t before = board_.observer().receiveWork.size();
        const std::uint64_t end = board_.sendAt(board_.now() + board_.silence(), request);
        board_.runTo(end + board_.answerAllowance());
        if (board_.observer().receiveWork.size() != before + 1)
            throw std::runtime_error("the emulated chip timed no burst for a write");
        return board_.observer().receiveWork.back().meanCycles;
    }

private:
    BoardOnLine board_;
};

constexpr int searchSteps = 1500;

struct SearchedData {
    std::string fillWhat;
    double fillCycles = 0;
    double cycles = 0; // the costliest the search found
    int kept = 0;
    std::string valuesHex;
};

// Every value a write's bytes may all have (0x10 makes each byte begin a
// write of its own), then from the costliest of them a climb: a few bytes
// at a time given other values, kept where the work a byte does not fall.
SearchedData searchCostliestData(ReceiveCost& cost) {
    SearchedData found;
    int fill = 0;
    for (int value = 0; value < 256; ++value) {
        const double cycles = cost.of(
            writeMultipleFrame(1, 0, std::vector<int>(maxWriteQuantity, value << 8 | value)));
        if (cycles > found.fillCycles) {
            found.fillCycles = cycles;
            fill = value;
        }
    }
    char what[32];
    std::snprintf(what, sizeof what, "every byte 0x%02X", fill);
    found.fillWhat = what;
    Bytes data(2 * maxWriteQuantity, static_cast<std::uint8_t>(fill));
    const auto valuesOf = [](const Bytes& bytes) {
        std::vector<int> values;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            values.push_back(bytes[i] << 8 | bytes[i + 1]);
        return values;
    };
    std::mt19937 random(1776);
    found.cycles = found.fillCycles;
    for (int step = 0; step < searchSteps; ++step) {
        Bytes tried = data;
        const std::size_t at = random() % tried.size();
        const std::size_t run = 1 + random() % 4;
        for (std::size_t i = at; i < std::min(tried.size(), at + run); ++i)
            tried[i] = static_cast<std::uint8_t>(random());
        const double cycles = cost.of(writeMultipleFrame(1, 0, valuesOf(tried)));
        if (cycles >= found.cycles) {
            found.kept += cycles > found.cycles ? 1 : 0;
            found.cycles = cycles;
            data = std::move(tried);
        }
    }
    found.valuesHex = bytesToHex(data);
    return found;
}

// Measured at the firmware's 19200 baud, where it never falls behind, so each
// byte's work shows whole; at 115200 only the clock's tick, every 1.024 ms,
// comes less often between bytes. The named data, then the search.
void benchReceivePath(const std::string& board, const QString& firmware) {
    const std::string topic = "receive path, " + board;
    std::mt19937 random(1389);
    std::vector<int> randomValues, countingValues;
    for (int i = 0; i < maxWriteQuantity; ++i) {
        randomValues.push_back(static_cast<int>(random() & 0xFFFF));
        countingValues.push_back((2 * i) << 8 | (2 * i + 1));
    }
    const std::vector<std::pair<std::string, Bytes>> named = {
        {"zeros", longestWriteOf(0)},
        {"counting", writeMultipleFrame(1, 0, countingValues)},
        {"random", writeMultipleFrame(1, 0, randomValues)},
        {"every byte 0x10", longestWriteOf(0x1010)},
    };
    ReceiveCost cost(board, firmware);
    double worst = 0;
    std::string worstWhat;
    const auto note = [&](const std::string& what, double cycles) {
        if (cycles > worst) {
            worst = cycles;
            worstWhat = what;
        }
    };
    for (const auto& [what, write] : named) {
        const double cycles = cost.of(write);
        printFigure(topic, "255-byte write, " + what, cycles, "cycles a byte");
        note(what, cycles);
    }
    const SearchedData searched = searchCostliestData(cost);
    printFigure(topic, "255-byte write, the costliest of every byte alike, " + searched.fillWhat,
                searched.fillCycles, "cycles a byte");
    note(searched.fillWhat, searched.fillCycles);
    printFigure(topic, "255-byte write, the costliest a search from it found", searched.cycles,
                "cycles a byte",
                std::to_string(searchSteps) + " changes tried, " + std::to_string(searched.kept) +
                    " kept; values " + searched.valuesHex);
    note("the search's", searched.cycles);
    printFigure(topic, "worst over the data", worst, "cycles a byte",
                worstWhat + "; the line gives " + std::to_string(std::lround(topRateByteCycles)) +
                    " at 115200 baud 8N1");
    printFigure(topic, "worst / the line's cycles a byte at 115200", worst / topRateByteCycles, "x",
                "target under 1: " + verdict(worst < topRateByteCycles));
}

} // namespace

int main() {
    try {
        benchFootprint("uno", QStringLiteral(ARDUINO_SLAVE_ELF));
        benchFootprint("mega2560", QStringLiteral(ARDUINO_SLAVE_MEGA2560_ELF));
        benchDriverEnable("uno", QStringLiteral(ARDUINO_SLAVE_RS485_ELF), "12");
        benchDriverEnable("mega2560", QStringLiteral(ARDUINO_SLAVE_MEGA2560_RS485_ELF), "12");
        benchReceivePath("uno", QStringLiteral(ARDUINO_SLAVE_ELF));
        benchReceivePath("mega2560", QStringLiteral(ARDUINO_SLAVE_MEGA2560_ELF));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "firmware_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
