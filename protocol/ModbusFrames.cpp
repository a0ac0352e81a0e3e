#include "protocol/ModbusFrames.h"

#include "protocol/RegisterMap.h"

#include <algorithm>

std::uint16_t mbCrc16(std::span<const std::uint8_t> buffer, int count) {
    const auto covered = std::min<std::size_t>(count > 0 ? count : 0, buffer.size());
    const std::uint16_t crc = rtuCrc(buffer.data(), covered);
    return static_cast<std::uint16_t>((crc << 8) | (crc >> 8));
}

namespace {

// Fills bytes 0..5 of a request and its CRC in bytes 6 and 7: mbCrc16 gives
// the CRC with its bytes exchanged, so its high byte goes first.
void buildRequest(TxBuffer& txbuf, int unitId, std::uint8_t functionCode, int address,
                  std::uint16_t word) {
    txbuf[0] = static_cast<std::uint8_t>(unitId & 0xFF);
    txbuf[1] = functionCode;
    rtuPutWord(&txbuf[2], static_cast<std::uint16_t>(address & 0xFFFF));
    rtuPutWord(&txbuf[4], word);
    const std::uint16_t crc = mbCrc16(txbuf, 6);
    txbuf[6] = static_cast<std::uint8_t>(crc >> 8);
    txbuf[7] = static_cast<std::uint8_t>(crc & 0xFF);
}

} // namespace

void buildReadRequest(TxBuffer& txbuf, int unitId, int startAddress) {
    buildRequest(txbuf, unitId, fcReadHoldingRegisters, startAddress, readQuantity);
}

void buildWriteRequest(TxBuffer& txbuf, int unitId, int startAddress, int offset,
                       std::uint16_t value) {
    // Formed in unsigned arithmetic: only the low 16 bits go on the wire.
    const auto address = static_cast<unsigned>(startAddress) + static_cast<unsigned>(offset);
    buildRequest(txbuf, unitId, fcWriteSingleRegister, static_cast<int>(address & 0xFFFF), value);
}
