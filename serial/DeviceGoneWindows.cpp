#include "DeviceGone.h"
#include "PortMap.h"

bool lineHasHungUp(qintptr) {
    return false;
}

bool deviceHasGone(const QString& device) {
    return !deviceOpensNow(device);
}
