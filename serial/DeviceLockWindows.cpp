#include "serial/DeviceLock.h"

namespace serialDevice {

// Windows opens a port for one program at a time already.
bool lockForExclusiveUse(qintptr) {
    return true;
}

} // namespace serialDevice
