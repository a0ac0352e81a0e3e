#include "serial/DeviceGone.h"
#include "serial/PortMap.h"

bool lineHasHungUp(qintptr) {
    return false;
}

bool deviceHasGone(const QString& device) {
    return !deviceOpensNow(device);
}
