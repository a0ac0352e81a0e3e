#pragma once
// The line the slave listens on: the master side of a fresh pseudo-terminal,
// whose far end the Modbus master opens, or a real serial device.

#include "rtu/RtuLine.h"

#include <string>

class SerialLine {
public:
    static SerialLine openPseudoTerminal();
    // Raw, 8 data bits, 1 stop bit, no flow control, at baud and parity.
    static SerialLine openDevice(const std::string& path, int baud, Parity parity);

    SerialLine(SerialLine&& other) noexcept;
    SerialLine& operator=(SerialLine&&) = delete;
    ~SerialLine();

    int fd() const { return fd_; }
    // A device that hung up (an adapter pulled, then plugged in again): its
    // path opened anew with the same settings, in place of the old handle
    // under the same descriptor. False, changing nothing, while the path
    // does not open or the device still hangs up.
    bool reopenDevice();
    bool isPseudoTerminal() const { return pseudoTerminal_; }
    // The device a master opens: the pseudo-terminal's far end, or the device.
    const std::string& devicePath() const { return devicePath_; }

private:
    SerialLine(int fd, bool pseudoTerminal, std::string devicePath);

    int fd_;
    bool pseudoTerminal_;
    std::string devicePath_;
    int baud_ = 0;
    Parity parity_ = Parity::none;
};
