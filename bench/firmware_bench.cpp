// The board's firmware on the emulated board, over a run that works it
// hardest (the longest answers and request, frames for other units, hostile
// input): what it takes of the chip (flash and static RAM from the ELF, the
// stack's deepest reach from the RAM painted at power-on), and, built with an
// RS-485 driver enable, how close that pin's edges come to the answers' bits.

#include "bench/BenchSupport.h"
#include "tests/fixtures/BoardWorkout.h"
#include "tests/fixtures/QtLinkedSlave.h"

#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdio>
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

// The workout on the emulated board started with arguments; its output once stopped.
std::string workoutOutput(const std::string& topic, const QStringList& arguments) {
    QTemporaryDir dir;
    const QString link = dir.filePath("com9");
    QtLinkedSlave process(QStringLiteral(BOARD_EXECUTABLE), arguments, link, dir.path(), "board");
    const std::vector<WorkoutStep> steps = boardWorkout();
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

} // namespace

int main() {
    try {
        benchFootprint("uno", QStringLiteral(ARDUINO_SLAVE_ELF));
        benchFootprint("mega2560", QStringLiteral(ARDUINO_SLAVE_MEGA2560_ELF));
        benchDriverEnable("uno", QStringLiteral(ARDUINO_SLAVE_RS485_ELF), "12");
        benchDriverEnable("mega2560", QStringLiteral(ARDUINO_SLAVE_MEGA2560_RS485_ELF), "12");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "firmware_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
