#pragma once
// The two Modbus RTU requests the master sends, built in the transmit buffer
// with their frame check.

#include "rtu/ModbusRtu.h"
#include "rtu/RtuLine.h"

#include <array>
#include <cstdint>
#include <span>

inline constexpr int txbufSize = 42;
inline constexpr int requestLength = int(rtuRequestLength); // every request occupies txbuf[0..7]
using TxBuffer = std::array<std::uint8_t, txbufSize>;

// CRC-16 of Modbus RTU over the first count bytes of buffer (count <= 0 leaves
// 0xFFFF; a count beyond the buffer covers the whole buffer). The buffer is
// only read. The result has its two bytes exchanged: its high byte is the
// CRC's low byte, the one that goes first on the wire.
std::uint16_t mbCrc16(std::span<const std::uint8_t> buffer, int count);

// Read Holding Registers for nine registers from startAddress: unit ID's low
// 8 bits, address's low 16 bits, quantity 00 09, CRC.
void buildReadRequest(TxBuffer& txbuf, int unitId, int startAddress);

// Write Single Register at startAddress + offset (cut to 16 bits) with value.
void buildWriteRequest(TxBuffer& txbuf, int unitId, int startAddress, int offset,
                       std::uint16_t value);

// The request bytes txbuf[0..7].
inline std::span<const std::uint8_t> requestBytes(const TxBuffer& txbuf) {
    return std::span<const std::uint8_t>(txbuf).first(requestLength);
}
