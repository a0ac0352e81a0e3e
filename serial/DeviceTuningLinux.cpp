/*
 * Linux driver requests on an open handle: the low-latency flag, and a FIONREAD count of unread
 * bytes.
 */
#include "serial/DeviceTuning.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

namespace serialDevice {

void askForLowLatency(qintptr handle) {
    serial_struct driver{};
    // Settings that cannot be read, or a flag already set: nothing is written.
    if (::ioctl(int(handle), TIOCGSERIAL, &driver) != 0 || (driver.flags & ASYNC_LOW_LATENCY))
        return;
    driver.flags |= ASYNC_LOW_LATENCY;
    ::ioctl(int(handle), TIOCSSERIAL, &driver);
}

bool holdsUnreadInput(qintptr handle) {
    int unread = 0;
    return ::ioctl(int(handle), FIONREAD, &unread) == 0 && unread > 0;
}

} // namespace serialDevice
