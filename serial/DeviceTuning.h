#pragma once
// What the component asks of a serial driver beyond the line settings.

#include <QtGlobal>

namespace serialDevice {

// Asks the driver of the open device handle to pass received bytes on at once
// (Linux: ASYNC_LOW_LATENCY). A USB-serial adapter otherwise holds each answer
// back for its latency timer, up to 16 ms on many. A driver or a
// pseudo-terminal that refuses is left as it is, quietly.
void askForLowLatency(qintptr handle);

// Whether the open device holds received bytes that nobody has read yet
// (Linux: FIONREAD). Windows answers false, so nothing waits for them there.
bool holdsUnreadInput(qintptr handle);

} // namespace serialDevice
