#include "serial/DeviceTuning.h"

namespace serialDevice {

// Windows has no such request: the adapter's latency is a setting of its
// driver in the device manager.
void askForLowLatency(qintptr) {}

bool holdsUnreadInput(qintptr) {
    return false;
}

} // namespace serialDevice
