#pragma once
// Port numbers ("COM" n) to devices. On Windows port n is \\.\COMn. Elsewhere an
// entry named comN (a link, or a device node) in the port folder wins; without
// one the fixed table gives COM1..16 = /dev/ttyACM0..15, COM17..32 =
// /dev/ttyUSB0..15 and COM33..64 = /dev/ttyS0..31 (64 is highestPortNumber).

#include "rtu/RtuLine.h"

#include <QString>

namespace serialDevice {

// The device port n stands for: a link's final target (its text when it leads
// nowhere), or the table's device; empty when n has no device at all.
QString mappedDevice(const QString& portFolder, int n);

// The path to open for device: its canonical path, so that a device held
// under any other name is seen as in use; empty when the device is missing.
QString openableDevicePath(const QString& device);

// The port-availability probe: whether device (a path from openableDevicePath)
// opens for reading and writing now and is not held by another program. On
// POSIX it opens and closes the device directly and honours the serial lock
// files ("LCK.." + name) that Qt and other serial programs keep, without
// making one of its own: creating, syncing and removing a lock file for every
// probe costs milliseconds where the lock folder is on disk. A device another
// program holds by an exclusive opening (TIOCEXCL, which root passes) or by
// its flock (which holds for root too) does not open now. On Windows it
// opens the device alone, as every COM port is opened there.
bool deviceOpensNow(const QString& device);

} // namespace serialDevice
