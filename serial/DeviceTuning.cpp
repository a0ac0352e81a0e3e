#include "DeviceTuning.h"

#ifdef Q_OS_LINUX

#include <linux/serial.h>
#include <sys/ioctl.h>

void askForLowLatency(qintptr handle) {
    serial_struct driver{};
    if (::ioctl(int(handle), TIOCGSERIAL, &driver) != 0 || (driver.flags & ASYNC_LOW_LATENCY))
        return;
    driver.flags |= ASYNC_LOW_LATENCY;
    ::ioctl(int(handle), TIOCSSERIAL, &driver);
}

#else

// Other systems have no such request: their drivers decide alone (on Windows
// the adapter's latency is a setting of its driver in the device manager).
void askForLowLatency(qintptr) {}

#endif

#ifdef Q_OS_WIN

bool lockForExclusiveUse(qintptr) {
    return true;
}

#else

#include <cerrno>
#include <sys/file.h>

bool lockForExclusiveUse(qintptr handle) {
    return ::flock(int(handle), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

#endif
