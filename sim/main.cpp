// The simulated Arduino slave: puts the slave core on a pseudo-terminal (or a
// serial device) until SIGINT, SIGTERM or SIGHUP.

#include "ArduinoSlave.h"
#include "CommandLine.h"
#include "LineTiming.h"
#include "PortLink.h"
#include "SerialLine.h"
#include "SimOptions.h"
#include "StopSignals.h"
#include "TextConvert.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

using namespace std::chrono;

namespace {

// With nobody at the far end of a pseudo-terminal, poll reports a hang-up at
// once and for as long as it lasts: look again after this pause.
constexpr microseconds farEndRecheck{20000};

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
    SlaveServer(const SimOptions& options, const SerialLine& line)
        : options_(options), line_(line),
          slave_(static_cast<std::uint8_t>(options.unitId),
                 static_cast<std::uint16_t>(options.base), options.baud, options.parity),
          paced_(options.baud, options.parity) {}

    void run(const sigset_t& waitMask) {
        while (!stopRequested) {
            waitForLine(waitMask);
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
        if (farEndAbsentSince_)
            consider(*farEndAbsentSince_ + farEndRecheck);
        return next;
    }

    void waitForLine(const sigset_t& waitMask) {
        pollfd pfd{line_.fd(), POLLIN, 0};
        const nfds_t watched = farEndAbsentSince_ ? 0 : 1;
        timespec timeout{};
        const auto deadline = nextDeadline();
        if (deadline) {
            const microseconds wait = std::max(*deadline - sinceStart(), microseconds(0));
            timeout.tv_sec = static_cast<time_t>(wait.count() / 1'000'000);
            timeout.tv_nsec = static_cast<long>(wait.count() % 1'000'000 * 1000);
        }
        const int ready = ppoll(&pfd, watched, deadline ? &timeout : nullptr, &waitMask);
        if (ready < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "waiting for the line");
        if (farEndAbsentSince_ && sinceStart() >= *farEndAbsentSince_ + farEndRecheck)
            farEndAbsentSince_.reset();
        if (ready > 0 && pfd.revents)
            takeFromLine(pfd.revents);
    }

    void takeFromLine(short revents) {
        if (revents & POLLIN) {
            std::uint8_t block[512];
            const ssize_t n = read(line_.fd(), block, sizeof block);
            if (n > 0)
                takeBytes(std::span<const std::uint8_t>(block, static_cast<std::size_t>(n)));
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                loseFarEnd();
        } else if (revents & (POLLHUP | POLLERR)) {
            loseFarEnd();
        }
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
    // answers still waiting have no one to go to. A device that fails is gone.
    void loseFarEnd() {
        if (!line_.isPseudoTerminal())
            throw std::runtime_error(line_.devicePath() + " failed or went away");
        slave_.lineSilence();
        outbox_.clear();
        farEndAbsentSince_ = sinceStart();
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
    const SerialLine& line_;
    ArduinoSlave slave_;
    PacedLine paced_;
    steady_clock::time_point start_ = steady_clock::now();
    microseconds lastByte_{0};
    std::deque<Outgoing> outbox_;
    std::optional<microseconds> farEndAbsentSince_;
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
        const std::string path = options.link.empty() ? defaultLinkPath(options.com) : options.link;
        link = std::make_unique<PortLink>(path, line->devicePath());
        std::cerr << "arduino-slave-sim: "
                  << describe(options, link->path() + " -> " + line->devicePath()) << std::endl;
    }
    SlaveServer(options, *line).run(waitMask);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return runTool("arduino-slave-sim", argc, argv, parseOptions, usageText, serve);
}
