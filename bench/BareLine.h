#pragma once
// The yardstick of the round-trip benchmarks: a device end opened raw by a
// plain program at 19200 baud, the rate of every slave here (the emulated
// board carries bytes only between matching rates), the request written
// straight onto it and the answer read straight off it.

#include "bench/BenchSupport.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <span>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <unistd.h>

class BareLine {
public:
    explicit BareLine(const std::string& device)
        : fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        if (fd < 0)
            throw std::runtime_error("cannot open " + device + ": " + std::strerror(errno));
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        cfsetspeed(&t, B19200);
        tcsetattr(fd, TCSANOW, &t);
    }
    ~BareLine() { ::close(fd); }
    BareLine(const BareLine&) = delete;
    BareLine& operator=(const BareLine&) = delete;

    // Milliseconds from writing request until answerLength bytes are in.
    double roundTrip(std::span<const std::uint8_t> request, std::size_t answerLength) const {
        const auto sent = BenchClock::now();
        if (::write(fd, request.data(), request.size()) != ssize_t(request.size()))
            throw std::runtime_error("the request was not written whole");
        std::size_t got = 0;
        std::uint8_t answer[256];
        while (got < answerLength) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                throw std::runtime_error("no answer within 2 s on the bare line");
            const ssize_t n = ::read(fd, answer + got, sizeof answer - got);
            if (n > 0)
                got += std::size_t(n);
        }
        return millisecondsBetween(sent, BenchClock::now());
    }

private:
    static constexpr int timeoutMs = 2000;
    int fd;
};
