#pragma once
// The lock other serial programs see on a device the component holds.

#include <QtGlobal>

namespace serialDevice {

// Takes the advisory lock (flock, exclusive) that Linux serial programs take
// on a device they hold, on the open handle for as long as it stays open, so
// that those programs see the port as busy too. False when another program
// holds it; root is held off as well. A device whose file system takes no
// such locks counts as free. Windows opens a port for one program only: true.
bool lockForExclusiveUse(qintptr handle);

} // namespace serialDevice
