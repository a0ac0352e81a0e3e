// The port map and the availability probe on Windows (PortMap.h).

#include "serial/PortMap.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace serialDevice {

// The device name that reaches every port number, COM10 and above included.
QString mappedDevice(const QString&, int n) {
    return n >= 1 ? QStringLiteral("\\\\.\\COM") + QString::number(n) : QString();
}

QString openableDevicePath(const QString& device) {
    return device;
}

// Windows opens a COM port for one program at a time, so a port held by
// another one refuses here; there are no lock files. Only a communications
// device has a line state to read.
bool deviceOpensNow(const QString& device) {
    if (device.isEmpty())
        return false;
    const HANDLE probe =
        CreateFileW(reinterpret_cast<const wchar_t*>(device.utf16()), GENERIC_READ | GENERIC_WRITE,
                    0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return false;
    DCB line{};
    line.DCBlength = sizeof line;
    const bool isSerialLine = GetCommState(probe, &line);
    CloseHandle(probe);
    return isSerialLine;
}

} // namespace serialDevice
