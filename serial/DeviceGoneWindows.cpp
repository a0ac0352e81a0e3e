/*
 * Windows: no hang-up check on a handle; gone means it no longer opens.
 */
#include "serial/DeviceGone.h"
#include "serial/PortMap.h"

namespace serialDevice {

bool lineHasHungUp(qintptr) {
    return false;
}

bool deviceHasGone(const QString& device) {
    return !deviceOpensNow(device);
}

} // namespace serialDevice
