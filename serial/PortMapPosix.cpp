// The port map and the availability probe on POSIX systems (PortMap.h).

#include "serial/DeviceLock.h"
#include "serial/PortMap.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace serialDevice {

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
        if (n >= range.firstPort && n < range.firstPort + range.count)
            return QString::fromLatin1(range.devicePrefix) + QString::number(n - range.firstPort);
    }
    return {};
}

QString folderEntryDevice(const QString& portFolder, int n) {
    if (portFolder.isEmpty())
        return {};
    const QFileInfo entry(portFolder + u'/' + QLatin1String(portEntryPrefix) + QString::number(n));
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

namespace {

// Folders where serial programs keep their lock files, in the order Qt
// looks for them.
const char* const lockFolders[] = {"/var/lock",         "/etc/locks", "/var/spool/locks",
                                   "/var/spool/uucp",   "/tmp",       "/var/tmp",
                                   "/var/lock/lockdev", "/run/lock"};

// A lock file names its holder's process on its first line; a lock whose
// process is gone is stale and holds nothing.
bool holderIsAlive(const QString& lockFile) {
    QFile file(lockFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool isNumber = false;
    const qint64 pid = file.readLine(32).trimmed().toLongLong(&isNumber);
    if (!isNumber || pid <= 0 || pid > INT_MAX)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool isLockedByAnotherProgram(const QString& device) {
    QString name = device;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(u'/', u'_');
    for (const char* folder : lockFolders) {
        const QString lockFile = QLatin1String(folder) + QLatin1String("/LCK..") + name;
        if (QFileInfo::exists(lockFile) && holderIsAlive(lockFile))
            return true;
    }
    return false;
}

} // namespace

bool deviceOpensNow(const QString& device) {
    if (device.isEmpty() || isLockedByAnotherProgram(device))
        return false;
    const int fd =
        ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool isSerialLine = ::isatty(fd) && lockForExclusiveUse(fd);
    ::close(fd); // and with it the lock
    return isSerialLine;
}

} // namespace serialDevice
