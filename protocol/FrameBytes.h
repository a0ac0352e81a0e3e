#pragma once
// Whole frames as byte vectors, for the desktop code and tests that build
// them: the CRC and the registers in wire order, over ModbusRtu.h.

#include "rtu/ModbusRtu.h"

#include <cstdint>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// The frame appends its CRC, low byte first.
inline void appendCrc(Bytes& frame) {
    const std::size_t length = frame.size();
    frame.resize(length + rtuCrcLength);
    rtuAppendCrc(frame.data(), length);
}

// The frame appends a register, high byte first.
inline void appendWord(Bytes& frame, std::uint16_t value) {
    frame.resize(frame.size() + 2);
    rtuPutWord(frame.data() + frame.size() - 2, value);
}
