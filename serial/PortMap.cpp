/*
 * Turns port numbers into device paths. On Windows port n is simply COMn, and a device path opens
 * as given. Elsewhere an entry comN in the port folder is followed to its final target. Without
 * such an entry, a fixed table of device prefixes gives the device.
 */
#include "PortMap.h"

#include <QFileInfo>

#ifdef Q_OS_WIN

QString mappedDevice(const QString&, int n) {
    return n >= 1 ? QStringLiteral("COM") + QString::number(n) : QString();
}

QString openableDevicePath(const QString& device) {
    return device;
}

#else

namespace {

struct TableRange {
    int firstPort;
    int count;
    const char* devicePrefix;
};

// Arduino boards first: they show up as ttyACM (native USB) or ttyUSB.
constexpr TableRange fixedTable[] = {
    {1, 16, "/dev/ttyACM"},
    {17, 16, "/dev/ttyUSB"},
    {33, 32, "/dev/ttyS"},
};

QString tableDevice(int n) {
    for (const TableRange& range : fixedTable) {
        // The ranges are half-open: port 17 is the second range's first and gives /dev/ttyUSB0,
        // port 65 falls in none and gives an empty string.
        if (n >= range.firstPort && n < range.firstPort + range.count)
            return QString::fromLatin1(range.devicePrefix) + QString::number(n - range.firstPort);
    }
    return {};
}

QString folderEntryDevice(const QString& portFolder, int n) {
    if (portFolder.isEmpty())
        return {};
    const QFileInfo entry(portFolder + QStringLiteral("/com") + QString::number(n));
    // exists() follows links, so a dangling link is kept through isSymLink; its link text is given
    // when no canonical path can be found.
    if (!entry.isSymLink() && !entry.exists())
        return {};
    const QString target = entry.canonicalFilePath();
    if (!target.isEmpty())
        return target;
    return entry.isSymLink() ? entry.symLinkTarget() : entry.absoluteFilePath();
}

} // namespace

QString mappedDevice(const QString& portFolder, int n) {
    if (n < 1)
        return {};
    const QString linked = folderEntryDevice(portFolder, n);
    return linked.isEmpty() ? tableDevice(n) : linked;
}

QString openableDevicePath(const QString& device) {
    if (device.isEmpty())
        return {};
    return QFileInfo(device).canonicalFilePath();
}

#endif
