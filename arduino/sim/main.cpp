// The simulated Arduino slave: puts the slave core on a pseudo-terminal (or a
// serial device) until SIGINT, SIGTERM or SIGHUP.

#include "arduino/line/CommandLine.h"
#include "arduino/line/FarEndWait.h"
#include "arduino/line/PortLink.h"
#include "arduino/line/SerialLine.h"
#include "arduino/line/StopSignals.h"
#include "arduino/sim/ArduinoSlave.h"
#include "arduino/sim/LineTiming.h"
#include "arduino/sim/SimOptions.h"
#include "text/TextConvert.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace std::chrono;

namespace {

struct Outgoing {
    microseconds due;
    Served served;
};

void printServed(const Served& served) {
    std::cout << bytesToHex(served.request) << " -> "
              << (served.answer.empty() ? "(broadcast, no answer)" : bytesToHex(served.answer))
              << std::endl;
}

class SlaveServer {
public:
    SlaveServer(const SimOptions& options, SerialLine& line, const sigset_t& waitMask)
        : options_(options), line_(line), wait_(line, waitMask),
          slave_(static_cast<std::uint8_t>(options.unitId),
                 static_cast<std::uint16_t>(options.base), options.baud, options.parity),
          paced_(options.baud, options.parity) {}

    void run() {
        while (!stopRequested) {
            const auto deadline = nextDeadline();
            wait_.waitOnce(
                deadline ? std::optional(start_ + *deadline) : std::nullopt,
                [this](std::span<const std::uint8_t> bytes) { takeBytes(bytes); },
                [this] { loseFarEnd(); });
            const microseconds now = sinceStart();
            // Without pacing, bytes come as the master wrote them: no timing to go by.
            if (options_.pace)
                slave_.poll(now);
            sendDueAnswers(now);
        }
    }

private:
    microseconds sinceStart() const {
        return duration_cast<microseconds>(steady_clock::now() - start_);
    }

    std::optional<microseconds> nextDeadline() const {
        std::optional<microseconds> next;
        auto consider = [&](microseconds t) { next = next ? std::min(*next, t) : t; };
        if (!outbox_.empty())
            consider(outbox_.front().due);
        if (options_.pace && slave_.hasPendingBytes())
            consider(lastByte_ + slave_.frameSilence());
        return next;
    }

    void takeBytes(std::span<const std::uint8_t> bytes) {
        const microseconds now = sinceStart();
        lastByte_ = now;
        for (Served& served : slave_.take(bytes, now)) {
            if (served.answer.empty())
                printServed(served);
            else if (options_.pace)
                // On a pseudo-terminal a master writes a request in one piece,
                // so the block that completes it is where it began.
                outbox_.push_back(
                    {paced_.answerDone(now, served.request.size(), served.answer.size()),
                     std::move(served)});
            else
                deliver(served);
        }
    }

    // A master that closes the pseudo-terminal ends the line as silence does;
    // answers still waiting have no one to go to. A device that hangs up (an
    // adapter pulled) is said to be gone once, then opened again at each
    // recheck of the wait until it is back.
    void loseFarEnd() {
        slave_.lineSilence();
        outbox_.clear();
        if (line_.isPseudoTerminal())
            return;
        if (!deviceLost_) {
            deviceLost_ = true;
            std::cerr << "arduino-slave-sim: " << line_.devicePath()
                      << " hung up or went away; waiting for it to come back" << std::endl;
        }
        if (line_.reopenDevice()) {
            deviceLost_ = false;
            std::cerr << "arduino-slave-sim: " << line_.devicePath() << " is back" << std::endl;
        }
    }

    void sendDueAnswers(microseconds now) {
        while (!outbox_.empty() && outbox_.front().due <= now) {
            deliver(outbox_.front().served);
            outbox_.pop_front();
        }
    }

    // An answer to a master that has just closed the line goes nowhere, as on
    // a wire nobody listens to; one that does not fit means nobody reads.
    void deliver(const Served& served) {
        const ssize_t n = write(line_.fd(), served.answer.data(), served.answer.size());
        const bool farEndGone = n < 0 && errno == EIO;
        if (n != static_cast<ssize_t>(served.answer.size()) && !farEndGone)
            std::cerr
                << "arduino-slave-sim: answer not fully delivered: the master reads nothing\n";
        printServed(served);
    }

    const SimOptions& options_;
    SerialLine& line_;
    FarEndWait wait_;
    ArduinoSlave slave_;
    PacedLine paced_;
    steady_clock::time_point start_ = steady_clock::now();
    microseconds lastByte_{0};
    std::deque<Outgoing> outbox_;
    bool deviceLost_ = false;
};

std::string describe(const SimOptions& options, const std::string& where) {
    return "unit " + std::to_string(options.unitId) + ", registers " + intToHex(options.base, 4) +
           ".." + intToHex(options.base + readQuantity - 1, 4) + " (hex), " +
           std::to_string(options.baud) + " baud, parity " +
           std::string(parityName(options.parity)) + (options.pace ? ", paced" : "") + ", on " +
           where;
}

int serve(const SimOptions& options) {
    const sigset_t waitMask = catchStopSignals();
    std::optional<SerialLine> line;
    std::unique_ptr<PortLink> link;
    if (!options.device.empty()) {
        line.emplace(SerialLine::openDevice(options.device, options.baud, options.parity));
        std::cerr << "arduino-slave-sim: " << describe(options, options.device) << std::endl;
    } else {
        line.emplace(SerialLine::openPseudoTerminal());
        const std::string path = commandLine::linkPathOf(options);
        link = std::make_unique<PortLink>(path, line->devicePath());
        std::cerr << "arduino-slave-sim: "
                  << describe(options, link->path() + " -> " + line->devicePath()) << std::endl;
    }
    SlaveServer(options, *line, waitMask).run();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return commandLine::runTool("arduino-slave-sim", argc, argv, parseSimOptions, simUsageText,
                                serve);
}
