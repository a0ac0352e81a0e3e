/*
 * Non-blocking exclusive flock; only EWOULDBLOCK, another holder, counts as refused.
 */
#include "serial/DeviceLock.h"

#include <cerrno>
#include <sys/file.h>

namespace serialDevice {

bool lockForExclusiveUse(qintptr handle) {
    return ::flock(int(handle), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

} // namespace serialDevice
