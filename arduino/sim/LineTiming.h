#pragma once
// How long bytes take on a serial line, for a slave that wants to behave on a
// pseudo-terminal (where bytes otherwise move at once) as it would on a wire;
// the character bits and the arithmetic are those of rtu/RtuLine.h.

#include "rtu/RtuLine.h"

#include <chrono>
#include <cstddef>

// Time the line needs to carry the given number of bytes.
std::chrono::microseconds lineTime(int baud, Parity parity, std::size_t bytes);

// The quiet time that ends a frame, as the board's slave core reckons it.
std::chrono::microseconds frameSilence(int baud, Parity parity);

// A half-duplex line: an answer starts once the frame silence has followed its
// request's last byte, as the board's firmware keeps it, and the previous
// answer has left, and is out after its own line time.
class PacedLine {
public:
    PacedLine(int baud, Parity parity)
        : baud_(baud), parity_(parity), silence_(frameSilence(baud, parity)) {}

    // When the last byte of the answer has left, for a request whose first
    // byte came in at arrival (all times since the same start).
    std::chrono::microseconds answerDone(std::chrono::microseconds arrival,
                                         std::size_t requestBytes, std::size_t answerBytes);

private:
    int baud_;
    Parity parity_;
    std::chrono::microseconds silence_;
    std::chrono::microseconds busyUntil_{0};
};
