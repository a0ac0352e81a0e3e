#pragma once
// Whether a device that failed while open has gone away (an adapter pulled,
// the far end of a pseudo-terminal closed), told from the line itself and
// not from the system's error text, which names only the call that failed.

#include <QString>
#include <QtGlobal>

namespace serialDevice {

// While the handle is still open: the line has hung up, or a write of nothing
// is refused with EIO or ENXIO. Windows shows neither on an open handle: false.
bool lineHasHungUp(qintptr handle);

// After the handle is closed: the device is no longer there (POSIX: its path
// names nothing; Windows: it no longer opens).
bool deviceHasGone(const QString& device);

} // namespace serialDevice
