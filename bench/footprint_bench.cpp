// What the board's firmware takes of the chip, measured on the emulated board
// over a run that works it hardest (the longest answers and request, frames
// for other units, hostile input): flash and static RAM from the ELF, the
// stack's deepest reach from the RAM painted at power-on.

#include "BenchSupport.h"
#include "BoardWorkout.h"
#include "QtLinkedSlave.h"

#include <QString>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

// Flash and static RAM pass at or under their budgets, while the sum of static RAM and peak stack
// must stay strictly below its budget.
constexpr double flashBudget = 4400;
constexpr double staticRamBudget = 300;
constexpr double ramWithStackBudget = 400; // static RAM and peak stack, below this

// The five counts read from the emulated board's memory line, all zero until parsed.
struct MemoryLine {
    unsigned flash = 0, staticRam = 0, peakStack = 0, neverTouched = 0, ram = 0;
};

// Searches back for the last "memory: " in the output, so a later memory line wins over an earlier
// one, and throws unless sscanf fills all five counts from text that matches the format word for
// word.
MemoryLine memoryLineIn(const std::string& output) {
    const std::size_t at = output.rfind("memory: ");
    MemoryLine m;
    if (at == std::string::npos ||
        std::sscanf(output.c_str() + at,
                    "memory: flash %u bytes, static RAM %u bytes, peak stack %u bytes, never "
                    "touched %u bytes of %u",
                    &m.flash, &m.staticRam, &m.peakStack, &m.neverTouched, &m.ram) != 5)
        throw std::runtime_error("the emulated board printed no memory line");
    return m;
}

// The board must stop cleanly before its output is read: a non-zero exit throws before any figure
// is printed.
void benchBoard(const std::string& board, const QString& program, const QString& firmware) {
    const std::string topic = "footprint, " + board;
    QTemporaryDir dir;
    const QString link = dir.filePath("com9");
    QtLinkedSlave process(program, {"--firmware", firmware, "--no-reset", "--memory"}, link,
                          dir.path(), board);
    const std::vector<WorkoutStep> steps = boardWorkout();
    const std::vector<Bytes> answers = runWorkout(process.device(), steps);
    // Counts the steps that expect an answer, so the first figure reads, say, "of 12 due" beside
    // the answers actually received.
    std::size_t due = 0;
    for (const WorkoutStep& step : steps)
        due += step.answerDue ? 1 : 0;
    if (process.stop(SIGTERM) != 0)
        throw std::runtime_error("the emulated board did not stop cleanly");
    const MemoryLine m = memoryLineIn(process.outputText());
    printFigure(topic, "answers over the run", static_cast<double>(answers.size()), "answers",
                "of " + std::to_string(due) + " due");
    printFigure(topic, "flash", m.flash, "bytes",
                "budget 4400: " + verdict(m.flash <= flashBudget));
    printFigure(topic, "flash / budget", m.flash / flashBudget, "x");
    printFigure(topic, "static RAM", m.staticRam, "bytes",
                "budget 300: " + verdict(m.staticRam <= staticRamBudget));
    printFigure(topic, "peak stack", m.peakStack, "bytes", "measured over the run");
    // The sum is taken as a double; for example, 250 bytes of static RAM and 140 of stack give
    // 390, which passes, while exactly 400 fails.
    const double together = m.staticRam + m.peakStack;
    printFigure(topic, "static RAM and peak stack", together, "bytes",
                "budget under 400: " + verdict(together < ramWithStackBudget));
    printFigure(topic, "static RAM and peak stack / budget", together / ramWithStackBudget, "x");
    printFigure(topic, "RAM never touched", m.neverTouched, "bytes", "of " + std::to_string(m.ram));
}

} // namespace

int main() {
    try {
        // Only the Uno is measured here, and any exception ends the bench with its message on
        // stderr and exit code 1.
        benchBoard("uno", QStringLiteral(BOARD_EXECUTABLE), QStringLiteral(ARDUINO_SLAVE_ELF));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "footprint_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
