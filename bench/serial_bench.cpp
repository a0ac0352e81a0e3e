// What the serial component adds to a request's round trip: over one
// pseudo-terminal pair against a libmodbus slave, PutBlock of a read request
// until the receiver holds the complete 23-byte answer, against a bare
// write/read of the same request on the same pair. Also the time of port
// discovery over all 64 numbers in an empty port folder.
#include "ComLink.h"
#include "LibmodbusSlave.h"
#include "ModbusFrames.h"
#include "ModbusReceiver.h"
#include "PtyPair.h"
#include "TApdComPort.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int slaveAddress = 0x238D;
constexpr int answerLength = 23;
constexpr int roundsPerBlock = 100;
constexpr int blocks = 5;
constexpr int warmUpRounds = 20;

double msSince(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The request straight onto the device and its answer straight off it.
class BareLine {
public:
    explicit BareLine(const std::string& device) : fd(::open(device.c_str(), O_RDWR | O_NOCTTY)) {
        if (fd < 0)
            throw std::runtime_error("cannot open " + device);
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    ~BareLine() { ::close(fd); }

    double roundTrip(std::span<const std::uint8_t> request) const {
        const auto start = Clock::now();
        if (::write(fd, request.data(), request.size()) != ssize_t(request.size()))
            throw std::runtime_error("short write");
        std::uint8_t answer[64];
        int got = 0;
        while (got < answerLength) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0)
                throw std::runtime_error("no answer on the bare line");
            const ssize_t n = ::read(fd, answer + got, sizeof answer - std::size_t(got));
            if (n > 0)
                got += int(n);
        }
        return msSince(start);
    }

private:
    int fd;
};

// The component's road: PutBlock, the notification, the 512-byte blocks and
// the receiver, until the receiver reports the complete frame.
class ComponentLine {
public:
    ComponentLine(TApdComPort& port) : port(port) {
        QObject::connect(&port, &TApdComPort::OnTriggerAvail, &scope, [this](int) {
            takeWaitingBytes(this->port, [this](std::span<const std::uint8_t> block) {
                receiveBlock(rx, block, [this](const RxReport& report) {
                    if (report.readResult)
                        done.quit();
                });
            });
        });
    }

    double roundTrip(std::span<const std::uint8_t> request) {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &done, [this] { done.exit(1); });
        rx.rxIndex = 0;
        const auto start = Clock::now();
        port.PutBlock(request.data(), int(request.size()));
        guard.start(2000);
        if (done.exec() != 0)
            throw std::runtime_error("no answer through the component");
        return msSince(start);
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
    LibmodbusSlave slave(pty.farEnd(), 1, slaveAddress, {5, 3, 128, 64, 511, 512, 16, 17, 0});
    QTemporaryDir folder;
    pty.linkAs(folder.path().toStdString(), 1);
    TApdComPort port(folder.path());
    port.setComNumber(1);
    ComponentLine component(port);
    TxBuffer txbuf{};
    buildReadRequest(txbuf, 1, slaveAddress);
    const auto request = requestBytes(txbuf);

    std::vector<double> bare, through;
    for (int block = 0; block < blocks; ++block) {
        {
            BareLine line(pty.devicePath());
            for (int i = 0; i < warmUpRounds; ++i)
                line.roundTrip(request);
            for (int i = 0; i < roundsPerBlock; ++i)
                bare.push_back(line.roundTrip(request));
        }
        port.setOpen(true);
        for (int i = 0; i < warmUpRounds; ++i)
            component.roundTrip(request);
        for (int i = 0; i < roundsPerBlock; ++i)
            through.push_back(component.roundTrip(request));
        port.setOpen(false);
    }

    const double bareMs = median(bare);
    const double throughMs = median(through);
    std::printf("serial: read request to its 23-byte answer, median of %zu each, "
                "against libmodbus over a pseudo-terminal\n",
                bare.size());
    printMs("bare write/read round trip", bareMs);
    printMs("PutBlock to the complete answer in the receiver", throughMs);
    std::printf("serial: ratio component/bare: %.2f\n", throughMs / bareMs);
    std::printf("serial: component adds: %.3f ms (target under 0.5 ms: %s)\n", throughMs - bareMs,
                throughMs - bareMs < 0.5 ? "met" : "MISSED");
}

double discoveryMs(const QString& portFolder, int& found) {
    TApdComPort port(portFolder);
    QComboBox list;
    std::vector<double> times;
    for (int i = 0; i < 50; ++i) {
        const auto start = Clock::now();
        discoverPorts(port, list);
        times.push_back(msSince(start));
    }
    found = list.count();
    return median(times);
}

// Once with every number linked to a missing device, once with the fixed
// table of this machine (whose existing devices are really opened).
void measureDiscovery() {
    QTemporaryDir missing;
    for (int n = 1; n <= 64; ++n)
        QFile::link(QStringLiteral("/nonexistent/tty%1").arg(n),
                    missing.path() + QStringLiteral("/com%1").arg(n));
    int found = 0;
    const double noDevicesMs = discoveryMs(missing.path(), found);
    printMs("port discovery, 64 numbers without a device, median of 50", noDevicesMs);
    std::printf("serial: discovery without devices, target under 20 ms: %s\n",
                noDevicesMs < 20 ? "met" : "MISSED");

    QTemporaryDir empty;
    const double tableMs = discoveryMs(empty.path(), found);
    std::printf("serial: port discovery over the fixed table, %d device(s) found on this "
                "machine, median of 50: %.3f ms\n",
                found, tableMs);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    try {
        measureRoundTrips();
        measureDiscovery();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "serial_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
