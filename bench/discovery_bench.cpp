// Port discovery as the window does it at start-up: the 64 port numbers
// tested and listed, with an empty port folder, so only the fixed table's
// devices (/dev/ttyACM*, /dev/ttyUSB*, /dev/ttyS*) that exist here count.

#include "bench/BenchSupport.h"
#include "serial/TApdComPort.h"
#include "ui/SerialSteps.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

namespace {

constexpr int repetitions = 100;
constexpr double targetMs = 20.0;

} // namespace

int main(int argc, char** argv) {
    useOffscreenPlatformWithoutDisplay();
    QApplication application(argc, argv);
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("ports"));
    TApdComPort port(dir.filePath("ports"));
    QComboBox portList;

    const auto first = BenchClock::now();
    discoverPorts(port, portList); // the first pass, as at start-up, warms the caches
    const double firstPass = millisecondsBetween(first, BenchClock::now());
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = BenchClock::now();
        discoverPorts(port, portList);
        times.push_back(millisecondsBetween(start, BenchClock::now()));
    }

    const std::string topic = "port discovery, 64 numbers, empty port folder";
    QStringList found;
    for (int i = 0; i < portList.count(); ++i)
        found << portList.itemText(i) + " = " + portList.itemData(i, Qt::ToolTipRole).toString();
    std::printf("%s: ports found: %d%s%s\n", topic.c_str(), portList.count(),
                found.isEmpty() ? "" : ": ", qPrintable(found.join(", ")));
    const double took = median(times);
    printFigure(topic, "time", took, "ms",
                "median of " + std::to_string(repetitions) +
                    "; target at most 20 ms: " + verdict(took <= targetMs));
    printFigure(topic, "time / target", took / targetMs, "x");
    printFigure(topic, "first pass in this process", firstPass, "ms");
    return 0;
}
