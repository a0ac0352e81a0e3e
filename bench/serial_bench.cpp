// What the serial component adds to a request's round trip: over one
// pseudo-terminal pair against a libmodbus slave, PutBlock of a read request
// until the receiver holds the complete answer, against a bare
// write/read of the same request on the same pair.
#include "bench/BareLine.h"
#include "bench/BenchSupport.h"
#include "protocol/ModbusFrames.h"
#include "protocol/ModbusReceiver.h"
#include "rtu/SlaveBlock.h"
#include "serial/TApdComPort.h"
#include "tests/fixtures/LibmodbusSlave.h"
#include "tests/fixtures/PtyPair.h"
#include "tests/fixtures/WorkedRead.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

// Each of the five blocks runs the bare path and then the component path, with the warm-up rounds
// discarded, so bare and through each collect 5 × 100 = 500 timings.
constexpr int roundsPerBlock = 100;
constexpr int blocks = 5;
constexpr int warmUpRounds = 20;

// The component's road: PutBlock, the notification, the 512-byte blocks and
// the receiver, until the receiver reports the complete frame.
class ComponentLine {
public:
    ComponentLine(TApdComPort& port) : port(port) {
        // Using scope as the connection's context disconnects the handler when this ComponentLine
        // is destroyed, which happens before the port it listens to.
        QObject::connect(&port, &TApdComPort::OnTriggerAvail, &scope, [this](int) {
            takeWaitingBytes(this->port, [this](std::span<const std::uint8_t> block) {
                receiveBlock(rx, block, [this](const RxReport& report) {
                    // Only a report with readResult ends the wait, which is a complete answer to
                    // function 03 or 04; the reports for the ID, the code and the error after
                    // single bytes do not end it.
                    if (report.readResult)
                        done.quit();
                });
            });
        });
    }

    // The time runs from just before PutBlock until done quits, and the answer's bytes reach rx
    // through OnTriggerAvail while done.exec() runs.
    double roundTrip(std::span<const std::uint8_t> request) {
        QTimer guard;
        guard.setSingleShot(true);
        // If no complete answer arrives within 2000 ms, the guard makes exec return 1, and
        // roundTrip turns that into an exception.
        QObject::connect(&guard, &QTimer::timeout, &done, [this] { done.exit(1); });
        // This makes the next byte the first of the answer, whatever a previous round left
        // half-received.
        resetForRequest(rx);
        const auto start = BenchClock::now();
        port.PutBlock(request.data(), int(request.size()));
        guard.start(2000);
        if (done.exec() != 0)
            throw std::runtime_error("no answer through the component");
        return millisecondsBetween(start, BenchClock::now());
    }

private:
    TApdComPort& port;
    MbReceiver rx;
    QEventLoop done;
    QObject scope;
};

void printMs(const char* what, double ms) {
    std::printf("serial: %s: %.3f ms\n", what, ms);
}

void measureRoundTrips() {
    PtyPair pty;
    LibmodbusSlave slave(pty.farEnd(), workedUnit, workedAddress, workedRegisters);
    QTemporaryDir folder;
    // The link and setComNumber use the same number, 1, in the same temporary folder that the port
    // is given.
    pty.linkAs(folder.path().toStdString(), 1);
    TApdComPort port(folder.path());
    port.setComNumber(1);
    ComponentLine component(port);
    TxBuffer txbuf{};
    buildReadRequest(txbuf, workedUnit, workedAddress);
    const auto request = requestBytes(txbuf);

    std::vector<double> bare, through;
    for (int block = 0; block < blocks; ++block) {
        {
            BareLine line(pty.devicePath());
            for (int i = 0; i < warmUpRounds; ++i)
                line.roundTrip(request, readAnswerLength);
            for (int i = 0; i < roundsPerBlock; ++i)
                bare.push_back(line.roundTrip(request, readAnswerLength));
        }
        port.setOpen(true);
        for (int i = 0; i < warmUpRounds; ++i)
            component.roundTrip(request);
        for (int i = 0; i < roundsPerBlock; ++i)
            through.push_back(component.roundTrip(request));
        // The port is closed again so that the next block's bare rounds run with the component's
        // port closed.
        port.setOpen(false);
    }

    // Medians over 500 timings of each kind keep a few slow rounds from moving the figures.
    const double bareMs = median(bare);
    const double throughMs = median(through);
    std::printf("serial: read request to its %zu-byte answer, median of %zu each, "
                "against libmodbus over a pseudo-terminal\n",
                readAnswerLength, bare.size());
    printMs("bare write/read round trip", bareMs);
    printMs("PutBlock to the complete answer in the receiver", throughMs);
    std::printf("serial: ratio component/bare: %.2f\n", throughMs / bareMs);
    // The target is checked against the difference of the two medians, not against their ratio.
    std::printf("serial: component adds: %.3f ms (target under 0.5 ms: %s)\n", throughMs - bareMs,
                throughMs - bareMs < 0.5 ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv) {
    useOffscreenPlatformWithoutDisplay();
    QCoreApplication app(argc, argv);
    // Any exception from the measurement, such as the missing-answer timeout, is printed and turns
    // into exit status 1.
    try {
        measureRoundTrips();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "serial_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
