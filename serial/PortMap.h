#pragma once
// Port numbers ("COM" n) to devices. On Windows port n is COMn. Elsewhere an
// entry named comN (a link, or a device node) in the port folder wins; without
// one the fixed table gives COM1..16 = /dev/ttyACM0..15, COM17..32 =
// /dev/ttyUSB0..15 and COM33..64 = /dev/ttyS0..31.

#include <QString>

inline constexpr int highestMappedPort = 64;

// The device port n stands for: a link's final target (its text when it leads
// nowhere), or the table's device; empty when n has no device at all.
QString mappedDevice(const QString& portFolder, int n);

// The path to open for device: its canonical path, so that a device held
// under any other name is seen as in use; empty when the device is missing.
QString openableDevicePath(const QString& device);
