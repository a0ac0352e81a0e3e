#include "serial/DeviceTuning.h"

namespace serialDevice {

// Windows has no such request: the adapter's latency is a setting of its
// driver in the device manager.
void askForLowLatency(qintptr) {}

// Windows opens a port for one program at a time already.
bool lockForExclusiveUse(qintptr) {
    return true;
}

} // namespace serialDevice
