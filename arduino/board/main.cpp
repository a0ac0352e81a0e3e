// The emulated board: the bootloader and the firmware in simavr, its serial
// port on a pseudo-terminal linked into the port folder, reset when the far end
// is opened, the emulated clock kept in step with the wall clock, until SIGINT,
// SIGTERM or SIGHUP; SIGUSR1 runs it a step of its inputs ahead.

#include "arduino/board/AutoReset.h"
#include "arduino/board/BoardOptions.h"
#include "arduino/board/EmulatedBoard.h"
#include "arduino/board/FarEndSpeed.h"
#include "arduino/board/World.h"
#include "arduino/line/CommandLine.h"
#include "arduino/line/FarEndWait.h"
#include "arduino/line/PortLink.h"
#include "arduino/line/SerialLine.h"
#include "arduino/line/StopSignals.h"
#include "arduino/world/InputPatterns.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono;

namespace {

// Until a master opens its end and sets its line, the pseudo-terminal passes
// bytes untouched, without echo. HUPCL on, as a serial device's tty starts
// (a pseudo-terminal's starts without): the last close drops DTR.
void makeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tio.c_cflag |= HUPCL;
        tcsetattr(fd, TCSANOW, &tio);
    }
}

// While bytes move, and for a while after, the board runs in slices of at
// most this much wall time, so a byte leaves within that much of its moment
// (one coming in wakes the board at once). On a quiet line it looks at the
// world less often.
constexpr microseconds busyTick{100};
constexpr microseconds quietTick{2000};
constexpr milliseconds busySpell{50};

// What the far end has set, read on the master side. A pseudo-terminal
// always says 8 data bits and no parity, whatever was asked: only the bit
// rate and the stop bits tell. B0 keeps the rate before.
void takeFarEndLine(const SerialLine& line, EmulatedBoard& board, FarEndLine& last) {
    termios tio{};
    if (tcgetattr(line.fd(), &tio) != 0)
        return;
    if (const int baud = farEndBaud(line.fd()))
        last.baud = baud;
    last.stopBits = tio.c_cflag & CSTOPB ? 2 : 1;
    board.setFarEnd(last);
}

class Printer final : public BoardObserver {
public:
    explicit Printer(bool timing) : timing_(timing) {}

    void outputChanged(int pin, bool level, double seconds) override {
        std::printf("%.6f s: pin %d -> %d\n", seconds, pin, level ? 1 : 0);
    }
    void pwmChanged(int pin, int duty, double seconds) override {
        std::printf("%.6f s: pin %d -> PWM %d/255\n", seconds, pin, duty);
    }
    void answerBegan(std::uint64_t turnaroundCycles, double seconds) override {
        if (!timing_)
            return;
        std::printf("%.6f s: turnaround %llu cycles (%.3f ms)\n", seconds,
                    static_cast<unsigned long long>(turnaroundCycles),
                    1000.0 * static_cast<double>(turnaroundCycles) / EmulatedBoard::clockHz);
    }
    void wasReset(const char* cause, double seconds) override {
        std::printf("%.6f s: reset (%s)\n", seconds, cause);
    }
    void listensAt(int baud, const CharacterShape& shape, double seconds) override {
        const char parity = !shape.parity ? 'N' : shape.oddParity ? 'O' : 'E';
        std::printf("%.6f s: serial receiver on at %d baud, %d%c%d\n", seconds, baud,
                    shape.dataBits, parity, shape.stopBits);
    }
    void misread(bool towardBoard, int characters, int framingErrors, int farEndBaud, int boardBaud,
                 double seconds) override {
        std::printf("%.6f s: %s read %d characters at the wrong bit rate (the line at %d baud, "
                    "the board at %d; %d framing errors)\n",
                    seconds, towardBoard ? "the board" : "the far end", characters, farEndBaud,
                    boardBaud, framingErrors);
    }

    void driverEnableCycled(const DriverEnableTiming& timing, double seconds) override {
        if (timing.bytesSent == 0) {
            std::printf("%.6f s: driver enable: on and off with nothing sent\n", seconds);
        } else {
            std::printf("%.6f s: driver enable: on %lld cycles before the first start bit, off "
                        "%lld cycles after the last stop bit, %d bytes (a bit is %llu cycles)\n",
                        seconds, static_cast<long long>(timing.riseToStart),
                        static_cast<long long>(timing.stopToFall), timing.bytesSent,
                        static_cast<unsigned long long>(timing.bitCycles));
        }
    }
    void sentWithDriverOff(double seconds) override {
        std::printf("%.6f s: driver enable: a byte sent while it was off\n", seconds);
    }
    void receivedBackToBack(const ReceiveWork& work, double seconds) override {
        if (!timing_)
            return;
        std::printf("%.6f s: receive: %d bytes back to back, awake %.1f cycles a byte, at most "
                    "%llu (a character is %llu cycles)\n",
                    seconds, work.bytes, work.meanCycles,
                    static_cast<unsigned long long>(work.mostCycles),
                    static_cast<unsigned long long>(work.characterCycles));
    }

private:
    bool timing_;
};

// SIGUSR1 runs the board a step of its inputs' patterns ahead of the wall
// clock, so that whoever drives it asks for the walking bit's next step
// instead of waiting a second for it. Held back, as the stop signals are,
// except while the board waits.
volatile std::sig_atomic_t stepsAsked = 0;

void askForAStep(int) {
    stepsAsked = stepsAsked + 1;
}

void catchStepSignal() {
    struct sigaction action {};
    action.sa_handler = askForAStep;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
    sigset_t step;
    sigemptyset(&step);
    sigaddset(&step, SIGUSR1);
    sigprocmask(SIG_BLOCK, &step, nullptr);
}

class BoardRunner {
public:
    // autoReset: none for a board whose auto-reset is off.
    BoardRunner(EmulatedBoard& board, const World& world, const SerialLine& line,
                const sigset_t& waitMask, AutoReset* autoReset)
        : board_(board), world_(world), line_(line), wait_(line, waitMask) {
        if (autoReset)
            wait_.watchAlso(autoReset->fd(), [this, autoReset] { takeOpens(*autoReset); });
    }

    // Calls listening once the firmware has switched its receiver on.
    void run(const std::function<void()>& listening) {
        bool heard = false;
        while (!stopRequested) {
            if (stepsTaken_ != stepsAsked) {
                ++stepsTaken_;
                runAStepAhead();
            }
            playWorld();
            takeFarEndLine(line_, board_, farEnd_);
            board_.runUntil(wallClockCycle());
            if (!heard && board_.firmwareListening()) {
                heard = true;
                listening();
            }
            deliver(board_.takeSent());
            // With nobody at the far end the board goes on alone, as on a wire.
            wait_.waitOnce(
                steady_clock::now() + tick(),
                [this](std::span<const std::uint8_t> bytes) { receive(bytes); }, [] {});
        }
    }

private:
    // The cycle the board would be at, had it run at 16 MHz since it started,
    // and the steps it was asked to run ahead.
    std::uint64_t wallClockCycle() const {
        const auto elapsed = duration_cast<nanoseconds>(steady_clock::now() - start_);
        return static_cast<std::uint64_t>(elapsed.count()) * (EmulatedBoard::clockHz / 1'000'000) /
                   1000 +
               cyclesAhead_;
    }

    // One step of the inputs' patterns at once: the board runs that much
    // emulated time as fast as it can, the inputs then take their next
    // step, and from there the board keeps in step with the wall clock.
    void runAStepAhead() {
        cyclesAhead_ +=
            static_cast<std::uint64_t>(duration_cast<microseconds>(inputPatterns::diStep).count() *
                                       (EmulatedBoard::clockHz / 1'000'000));
        board_.runUntil(wallClockCycle());
        playWorld();
        std::printf("%.6f s: inputs a step ahead\n", board_.seconds());
    }

    // The reset comes at its moment: the board has run up to now first.
    void takeOpens(AutoReset& autoReset) {
        wait_.farEndOpened();
        if (!autoReset.takeDtrRise())
            return;
        board_.runUntil(wallClockCycle());
        board_.resetByPin("DTR rose: the port was opened");
    }

    void playWorld() {
        const double now = board_.seconds();
        board_.setDiLevels(world_.diLevels(now));
        for (int channel = 0; channel < 2; ++channel)
            board_.setMillivolts(channel, world_.millivolts(channel, now));
    }

    microseconds tick() const {
        const bool busy = board_.hasTraffic() || steady_clock::now() - lastTraffic_ < busySpell;
        return busy ? busyTick : quietTick;
    }

    void receive(std::span<const std::uint8_t> bytes) {
        takeFarEndLine(line_, board_, farEnd_);
        board_.receive(bytes);
        lastTraffic_ = steady_clock::now();
    }

    // With nobody at the far end the bytes go nowhere, as on a wire nobody listens to.
    void deliver(const std::vector<std::uint8_t>& bytes) {
        if (bytes.empty())
            return;
        lastTraffic_ = steady_clock::now();
        if (write(line_.fd(), bytes.data(), bytes.size()) < 0 && errno != EIO && errno != EAGAIN)
            throw std::system_error(errno, std::generic_category(), "writing to the line");
    }

    EmulatedBoard& board_;
    const World& world_;
    const SerialLine& line_;
    FarEndWait wait_;
    FarEndLine farEnd_;
    steady_clock::time_point start_ = steady_clock::now();
    steady_clock::time_point lastTraffic_;
    std::uint64_t cyclesAhead_ = 0;
    std::sig_atomic_t stepsTaken_ = 0;
};

void printMemoryUse(const MemoryUse& use) {
    std::printf("memory: flash %u bytes, static RAM %u bytes, peak stack %u bytes, never touched "
                "%u bytes of %u\n",
                use.flash, use.staticRam, use.peakStack, use.neverTouched, use.ram);
}

int serve(const BoardOptions& options) {
    // Each line reaches a log or a pipe as it is printed: the tests and the
    // run command watch for the board's resets and pins as they happen.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const sigset_t waitMask = catchStopSignals();
    catchStepSignal();
    const SerialLine line = SerialLine::openPseudoTerminal();
    makeRaw(line.fd());
    const std::string path = commandLine::linkPathOf(options);
    Printer printer(options.timing);
    const BoardLayout& layout = boardLayout(options.board);
    EmulatedBoard board(options.firmware, options.bootloader, layout, printer);
    if (!options.driverEnablePin.empty())
        board.watchDriverEnable(options.driverEnablePin);
    const World world(options);
    // Watched before the link exists, so no open goes unseen.
    const std::unique_ptr<AutoReset> autoReset =
        options.noReset ? nullptr : std::make_unique<AutoReset>(line);
    // The link appears once the firmware listens, so a master that finds it
    // loses no request to the board's start.
    std::optional<PortLink> link;
    BoardRunner(board, world, line, waitMask, autoReset.get()).run([&] {
        link.emplace(path, line.devicePath());
        std::cerr << "arduino-board: " << options.firmware
                  << (options.bootloader.empty() ? " and no bootloader"
                                                 : " and the bootloader " + options.bootloader)
                  << " on an " << layout.chip << " at 16 MHz, serial on " << link->path() << " -> "
                  << line.devicePath()
                  << (options.noReset ? ", no reset on opening" : ", reset on opening")
                  << std::endl;
    });
    if (options.memory)
        printMemoryUse(board.memoryUse());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const BoardDefaults defaults{ARDUINO_SLAVE_ELF, OPTIBOOT_HEX, ARDUINO_SLAVE_MEGA2560_ELF,
                                 STK500V2_HEX};
    return commandLine::runTool(
        "arduino-board", argc, argv,
        [&](std::span<const std::string_view> args) { return parseBoardOptions(args, defaults); },
        [&] { return boardUsageText(defaults); }, serve);
}
