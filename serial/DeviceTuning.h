#pragma once
// What the component asks of a serial driver beyond the line settings.

#include <QtGlobal>

namespace serialDevice {

// Asks the driver of the open device handle to pass received bytes on at once
// (Linux: ASYNC_LOW_LATENCY). A USB-serial adapter otherwise holds each answer
// back for its latency timer, up to 16 ms on many. A driver or a
// pseudo-terminal that refuses is left as it is, quietly.
void askForLowLatency(qintptr handle);

// Takes the advisory lock (flock, exclusive) that Linux serial programs take
// on a device they hold, on the open handle for as long as it stays open, so
// that those programs see the port as busy too. False when another program
// holds it; root is held off as well. A device whose file system takes no
// such locks counts as free. Windows opens a port for one program only: true.
bool lockForExclusiveUse(qintptr handle);

} // namespace serialDevice
