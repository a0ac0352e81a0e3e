/*
 * Opens and configures the descriptor the slave listens on: the master side of a fresh
 * pseudo-terminal, or a real serial device set raw at a given speed and parity. SerialLine owns
 * its descriptor, closing it on destruction and handing it over on a move. It keeps the device's
 * path, baud and parity, so reopenDevice can open a device that hung up again with the same
 * settings, under the same descriptor number.
 */
#include "arduino/line/SerialLine.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

[[noreturn]] void failWithErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The termios speed of each rate of lineBauds, in its order.
constexpr std::array<speed_t, lineBaudCount> speeds{B150,  B300,   B600,   B1200,  B2400,  B4800,
                                                    B9600, B19200, B38400, B57600, B115200};

// Finds baud in lineBauds and takes the termios constant at the same index in speeds, so the two
// arrays must list their rates in the same order. Any other rate throws invalid_argument.
speed_t speedFor(int baud) {
    for (std::size_t i = 0; i < lineBaudCount; ++i)
        if (lineBauds[i] == baud)
            return speeds[i];
    throw std::invalid_argument("no line speed for " + std::to_string(baud) + " baud");
}

tcflag_t parityFlags(Parity parity) {
    switch (parity) {
    case Parity::none:
        return 0;
    case Parity::odd:
        return PARENB | PARODD;
    case Parity::even:
        return PARENB;
    // Mark and space use stick parity (CMSPAR): with PARODD the parity bit is always 1, without it
    // always 0.
    case Parity::mark:
        return PARENB | CMSPAR | PARODD;
    case Parity::space:
        return PARENB | CMSPAR;
    }
    return 0;
}

void configure(int fd, const std::string& path, int baud, Parity parity) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        failWithErrno(path + " is not a serial device");
    // cfmakeraw turns off echo, line editing and character translation. The flags are then cleared
    // and set to 8 data bits, 1 stop bit (CSTOPB cleared), no hardware flow control, the receiver
    // on and the modem lines ignored.
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL | parityFlags(parity);
    // A byte with a parity error is dropped; the frame's CRC then fails.
    tio.c_iflag |= parity == Parity::none ? 0 : INPCK | IGNPAR;
    // VMIN 1 and VTIME 0 would make a blocking read return as soon as one byte is there; the
    // descriptor is opened non-blocking in any case.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = speedFor(baud);
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0 ||
        tcsetattr(fd, TCSANOW, &tio) != 0)
        failWithErrno("cannot set the line of " + path);
    // Drops any bytes queued in either direction before the new settings took hold.
    tcflush(fd, TCIOFLUSH);
}

} // namespace

SerialLine::SerialLine(int fd, bool pseudoTerminal, std::string devicePath)
    : fd_(fd), pseudoTerminal_(pseudoTerminal), devicePath_(std::move(devicePath)) {}

SerialLine::SerialLine(SerialLine&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pseudoTerminal_(other.pseudoTerminal_),
      devicePath_(std::move(other.devicePath_)), baud_(other.baud_), parity_(other.parity_) {}

SerialLine::~SerialLine() {
    if (fd_ >= 0)
        close(fd_);
}

SerialLine SerialLine::openPseudoTerminal() {
    const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        failWithErrno("cannot open a pseudo-terminal");
    // The line is built before the checks, so its destructor closes fd if a later step throws.
    SerialLine line(fd, true, {});
    std::array<char, 128> name{};
    // grantpt and unlockpt let the far end be opened, and ptsname_r gives its path into a 128-byte
    // buffer.
    if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name.data(), name.size()) != 0)
        failWithErrno("cannot prepare the pseudo-terminal");
    line.devicePath_ = name.data();
    return line;
}

SerialLine SerialLine::openDevice(const std::string& path, int baud, Parity parity) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        failWithErrno("cannot open " + path);
    // As with the pseudo-terminal, the descriptor is owned before any check can throw.
    SerialLine line(fd, false, path);
    if (!isatty(fd))
        throw std::runtime_error(path + " is not a serial device");
    configure(fd, path, baud, parity);
    line.baud_ = baud;
    line.parity_ = parity;
    return line;
}

bool SerialLine::reopenDevice() {
    const int fd = open(devicePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    // The new descriptor is taken only if it configures and poll shows no hang-up at once;
    // otherwise fd_ stays as it was.
    bool usable = false;
    try {
        configure(fd, devicePath_, baud_, parity_);
        pollfd line{fd, POLLIN, 0};
        usable = poll(&line, 1, 0) >= 0 && !(line.revents & (POLLHUP | POLLERR));
    } catch (const std::exception&) {
        // not a serial device (yet): still gone
    }
    if (usable)
        usable = dup2(fd, fd_) == fd_;
    close(fd);
    return usable;
}
