#pragma once
// The wait of a slave on its side of the line: for bytes from the master, a
// deadline of its own or a stop signal. With nobody at the far end of a
// pseudo-terminal, poll reports a hang-up at once and for as long as it
// lasts, so after one the line is left alone for a pause before it is
// watched again. Another descriptor can be watched beside the line.

#include "arduino/line/SerialLine.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

class FarEndWait {
public:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::function<void(std::span<const std::uint8_t>)>;
    using Gone = std::function<void()>;

    // waitMask: the signal mask to wait with (catchStopSignals).
    FarEndWait(const SerialLine& line, const sigset_t& waitMask)
        : line_(line), waitMask_(waitMask) {}

    // Waits once, until bytes come, the far end goes, a signal comes or until
    // passes (no limit without one). Bytes read go to onBytes; a far end that
    // has gone (a hang-up, or a read that fails) is told to onGone.
    void waitOnce(std::optional<Clock::time_point> until, const Bytes& onBytes, const Gone& onGone);

    // From now on, each wait also ends when fd is readable, and calls onReady.
    void watchAlso(int fd, std::function<void()> onReady);

    // The far end is back: the line is watched at once.
    void farEndOpened() { farEndAbsentSince_.reset(); }

private:
    std::optional<Clock::time_point> deadline(std::optional<Clock::time_point> until) const;
    void takeFromLine(short revents, const Bytes& onBytes, const Gone& onGone);
    void loseFarEnd(const Gone& onGone);

    const SerialLine& line_;
    sigset_t waitMask_;
    std::optional<Clock::time_point> farEndAbsentSince_;
    int otherFd_ = -1;
    std::function<void()> onOtherReady_;
};
